#!/bin/sh
# gltool search end to end on the sample issue's tables: text and JSON, the
# order, the exit codes, the index in the user's cache folder (made once,
# made again when a table changes), a damaged table named on stderr.
set -u
G="$1"
SRC="$2"  # the sample issue's JSON sources
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
expect() { want=$1; shift; "$@" >"$D/out" 2>"$D/err"; got=$?; [ "$got" = "$want" ] || { cat "$D/out" "$D/err"; fail "exit $got, expected $want: $*"; }; }

export XDG_CACHE_HOME="$D/cache"
mkdir "$D/issue"
for t in news:News walks:walks kons:kons; do
  expect 0 "$G" mti create "$D/issue/${t#*:}.mti" "$SRC/${t%%:*}.schema.json"
  expect 0 "$G" mti import "$D/issue/${t#*:}.mti" "$SRC/${t%%:*}.records.json"
done

# Text: a title line with the category, then the line of the text; found
# words marked. Case and accents do not count; the phrase must follow.
expect 0 "$G" search "$D/issue" '"GOD MODE"'
cat > "$D/want" <<'TXT'
PC Cheats: Shadowmere Chronicles
    tgm - *god mode*
PC Cheats: Ember Road
    Save the file. In the game, [F10] now opens a menu with free camera, *god mode* and instant build.
TXT
diff "$D/want" "$D/out" || fail "text output"
[ -s "$D/err" ] && fail "stderr: $(cat "$D/err")"
ls "$D/cache/gamelore/"search-*.sqlite >/dev/null 2>&1 || fail "no index in the cache folder"

# Titles holding every word come first; ß finds ss, words match by prefix.
expect 0 "$G" search "$D/issue" STRASSENKON
[ "$(grep -c '^[A-Z].*: \*Straßenkönig\*' "$D/out")" = 2 ] || fail "title matches: $(cat "$D/out")"

# JSON: every field; marks are byte offsets and lengths in UTF-8.
expect 0 "$G" search "$D/issue" cafe --format json --limit 1
grep -q '"total": 4' "$D/out" || fail "json total: $(cat "$D/out")"
grep -q '"title": "Café Tycoon' "$D/out" || fail "json title"
grep -q '"titleMatch": true' "$D/out" || fail "json titleMatch"
grep -q '"category": "' "$D/out" || fail "json category"
tr -d ' \n' < "$D/out" | grep -q '"titleMarks":\[\[0,5\]\]' || fail "json marks: $(cat "$D/out")"
[ "$(grep -c '"title":' "$D/out")" = 1 ] || fail "--limit 1"

# Nothing found: done, exit 0. No issue there: exit 1. Usage errors: exit 2.
expect 0 "$G" search "$D/issue" zzzqqq
grep -q "no records found" "$D/out" || fail "nothing found, but no word of it"
expect 2 "$G" search "$D/issue"
expect 1 "$G" search "$D/nowhere" god
expect 1 "$G" search "$D/cache" god  # no issue tables there
expect 2 "$G" search "$D/issue" god --format xml
expect 2 "$G" search "$D/issue" god --limit 0

# The index is made once, and again when a table changes.
index=$(ls "$D/cache/gamelore/"search-*.sqlite)
before=$(ls -i "$index" | cut -d' ' -f1)
expect 0 "$G" search "$D/issue" god
[ "$(ls -i "$index" | cut -d' ' -f1)" = "$before" ] || fail "the index was made again"
printf '[{"Titel": "Hollow Knight", "Text": "Dirtmouth: buy the map from Cornifer."}]' > "$D/more.json"
expect 0 "$G" mti import "$D/issue/walks.mti" "$D/more.json"
expect 0 "$G" search "$D/issue" cornifer
grep -q 'PC Walkthroughs: Hollow Knight' "$D/out" || fail "the new record: $(cat "$D/out")"

# A damaged table: one line on stderr, the others searched.
printf 'garbage' > "$D/issue/kons.mti"
expect 0 "$G" search "$D/issue" cafe
[ "$(wc -l < "$D/err")" = 1 ] || fail "one line about kons.mti: $(cat "$D/err")"
grep -q '^gltool search: kons.mti (Console Cheats) cannot be read: ' "$D/err" || fail "$(cat "$D/err")"
grep -q 'PC Cheats: \*Café\* Tycoon 2' "$D/out" || fail "the PC cheats: $(cat "$D/out")"
grep -q 'Console' "$D/out" && fail "a console cheat from a damaged table"

# An unwritable cache: the index is kept in memory.
XDG_CACHE_HOME="$D/issue/News.mti" expect 0 "$G" search "$D/issue" cafe
grep -q 'it is kept in memory' "$D/err" || fail "no note about the cache: $(cat "$D/err")"
echo ok
