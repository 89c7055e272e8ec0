#!/bin/sh
# Every command and subcommand of gltool answers --help with its usage on
# stdout (exit 0) and refuses an unknown option with the usage line on stderr
# (exit 2), before touching any file.
set -u
G="$1"
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$D" || exit 1

# Command words, one entry per line.
COMMANDS='

mti
mti create
mti import
mti dump
mti schema
mti update
mti delete
mti info
mti check
mti repair
edb
edb create
edb ls
edb get
edb put
edb rm
edb check
edb tables
edb create-db
edb create-table
edb import
edb dump
edb schema
edb update
edb delete
edb check-table
edb repair
edb salvage
edbtable
edbtable tables
edbtable dump
edbtable locate
journal
journal show
journal discard
journal rollback
blob
blob compress
blob decompress
update
search
demo-generations'

echo "$COMMANDS" | tail -n +2 | while IFS= read -r words; do
  # shellcheck disable=SC2086
  set -- $words
  for help in --help -h; do
    "$G" "$@" $help >out 2>err
    rc=$?
    [ $rc = 0 ] || fail "gltool $words $help: exit $rc"
    [ -s err ] && fail "gltool $words $help wrote to stderr: $(cat err)"
    head -n 1 out | grep -q "^usage: gltool${words:+ $words}" ||
      fail "gltool $words $help: the first line is not its usage: $(head -n 1 out)"
  done
  for bad in --no-such-option -Z; do
    "$G" "$@" $bad >out 2>err
    rc=$?
    [ $rc = 2 ] || fail "gltool $words $bad: exit $rc"
    [ -s out ] && fail "gltool $words $bad wrote to stdout: $(cat out)"
    grep -q -- "$bad" err || fail "gltool $words $bad: the error does not name the option: $(cat err)"
    grep -q "^usage: gltool${words:+ $words}" err || fail "gltool $words $bad: no usage line: $(cat err)"
  done
done || exit 1

# --help after other arguments still only shows the usage.
"$G" mti dump missing.mti --help >out 2>err || fail "mti dump FILE --help"
grep -q "File not found" out err && fail "mti dump --help took --help for a table"
"$G" edb get missing.edb name --help >out 2>err || fail "edb get FILE NAME --help"
[ -z "$(ls)" ] || [ "$(ls)" = "err
out" ] || fail "--help left files: $(ls)"
echo ok
