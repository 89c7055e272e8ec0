#!/bin/sh
# gltool edb end to end: create, put, ls, get, rm, check, passwords and exit codes.
set -u
G="$1"
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
expect() { want=$1; shift; "$@" >"$D/out" 2>"$D/err"; got=$?; [ "$got" = "$want" ] || { cat "$D/err"; fail "exit $got, expected $want: $*"; }; }

printf 'pw one\n' > "$D/pw"
expect 0 "$G" edb create "$D/c.edb" --mode compact --password-file "$D/pw"
head -c 70000 /dev/urandom > "$D/in.bin"
expect 0 "$G" edb put "$D/c.edb" data.bin "$D/in.bin" --password-file "$D/pw"
printf 'text' | "$G" edb put "$D/c.edb" note.txt - --password-file "$D/pw" || fail "put from stdin"
export GL_TEST_PW='pw one'
expect 0 "$G" edb ls "$D/c.edb" --password-env GL_TEST_PW
grep -q ' 70000 .* data.bin$' "$D/out" || fail "ls lists data.bin with its size"
grep -q 'pw one' "$D/out" "$D/err" && fail "the password was printed"
expect 0 "$G" edb get "$D/c.edb" data.bin "$D/back.bin" --password-env GL_TEST_PW
cmp -s "$D/in.bin" "$D/back.bin" || fail "get returns the bytes put"
[ "$("$G" edb get "$D/c.edb" note.txt - --password-env GL_TEST_PW)" = "text" ] || fail "get to stdout"
expect 0 "$G" edb check "$D/c.edb" --password-env GL_TEST_PW
# create never replaces an existing file.
expect 1 "$G" edb create "$D/c.edb"
grep -q 'exists already' "$D/err" || fail "create names the existing file: $(cat "$D/err")"
expect 0 "$G" edb get "$D/c.edb" note.txt "$D/note.back" --password-env GL_TEST_PW
# Without OUT, get writes a new file named after the entry in the current
# folder and never replaces one; the container itself is never written,
# whatever name OUT gives it.
mkdir "$D/cwd" && printf 'mine' > "$D/cwd/data.bin"
(cd "$D/cwd" && expect 1 "$G" edb get "$D/c.edb" data.bin --password-env GL_TEST_PW) || exit 1
grep -q 'exists already' "$D/err" || fail "get names the existing file: $(cat "$D/err")"
[ "$(cat "$D/cwd/data.bin")" = mine ] || fail "get without OUT overwrote a file"
(cd "$D/cwd" && expect 0 "$G" edb get "$D/c.edb" note.txt --password-env GL_TEST_PW) || exit 1
[ "$(cat "$D/cwd/note.txt")" = text ] || fail "get without OUT writes the entry's name"
expect 0 "$G" edb get "$D/c.edb" data.bin "$D/cwd/data.bin" --password-env GL_TEST_PW
cmp -s "$D/in.bin" "$D/cwd/data.bin" || fail "get with OUT overwrites"
expect 0 "$G" edb put "$D/c.edb" c.edb "$D/in.bin" --password-env GL_TEST_PW
cp "$D/c.edb" "$D/c.before"
ln "$D/c.edb" "$D/hard.edb" && ln -s c.edb "$D/soft.edb"
(cd "$D" && expect 1 "$G" edb get c.edb c.edb --password-env GL_TEST_PW) || exit 1
for out in "$D/c.edb" "$D/./c.edb" "$D/hard.edb" "$D/soft.edb"; do
  expect 1 "$G" edb get "$D/c.edb" data.bin "$out" --password-env GL_TEST_PW
  grep -q 'container .* itself' "$D/err" || fail "get into $out: $(cat "$D/err")"
done
expect 1 "$G" edb put "$D/c.edb" copy "$D/hard.edb" --password-env GL_TEST_PW
cmp -s "$D/c.edb" "$D/c.before" || fail "the container was written over"
expect 0 "$G" edb check "$D/c.edb" --password-env GL_TEST_PW
rm "$D/hard.edb" "$D/soft.edb" "$D/c.before"
expect 0 "$G" edb rm "$D/c.edb" c.edb --password-env GL_TEST_PW
expect 0 "$G" edb rm "$D/c.edb" data.bin --password-env GL_TEST_PW
expect 1 "$G" edb rm "$D/c.edb" data.bin --password-env GL_TEST_PW
expect 0 "$G" edb check "$D/c.edb" --password-env GL_TEST_PW
GL_TEST_PW=wrong expect 1 "$G" edb ls "$D/c.edb" --password-env GL_TEST_PW
expect 2 "$G" edb ls "$D/c.edb" --password secret
expect 1 "$G" edb ls "$D/missing.edb"
expect 2 "$G" edb frobnicate "$D/c.edb"
# A damaged page is found by check and gives exit 1.
expect 0 "$G" edb create "$D/p.edb"
expect 0 "$G" edb put "$D/p.edb" x "$D/in.bin"
printf 'Z' | dd of="$D/p.edb" bs=1 seek=$((280 + 6 * 4096 + 100)) conv=notrunc 2>/dev/null
expect 1 "$G" edb check "$D/p.edb"
grep -q 'checksum mismatch' "$D/out" || fail "check names the damaged page"
echo ok
