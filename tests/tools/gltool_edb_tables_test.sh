#!/bin/sh
# gltool edb table subcommands end to end: create-db, create-table, import,
# dump, check-table, tables; all-or-nothing import, damage found, passwords
# kept out of the output.
set -u
G="$1"
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
expect() { want=$1; shift; "$@" >"$D/out" 2>"$D/err"; got=$?; [ "$got" = "$want" ] || { cat "$D/err"; fail "exit $got, expected $want: $*"; }; }
noSecrets() { grep -q -e 'cont secret' -e 'table secret' "$D/out" "$D/err" && fail "a password was printed: $*"; return 0; }

export GL_CPW='cont secret' GL_TPW='table secret'
P="--password-env GL_CPW --table-password-env GL_TPW"
cat > "$D/schema.json" <<'JSON'
{"fields": [{"name": "Title", "type": "STRING", "size": 20, "required": true},
            {"name": "Year", "type": "INTEGER"},
            {"name": "Price", "type": "FLOAT"},
            {"name": "Released", "type": "DATETIME"},
            {"name": "Boxed", "type": "LOGICAL"},
            {"name": "Notes", "type": "MEMO"}],
 "indexes": [{"name": "ByTitle", "fields": ["Title"], "options": ["case-insensitive"]}],
 "compression": "FASTEST", "blobBlockSize": 256, "encrypted": true}
JSON
cat > "$D/records.json" <<'JSON'
[{"Title": "zélda", "Year": 1986, "Price": 9.5, "Boxed": true, "Notes": "Überall, \"ein\" Memo\nmit Zeilen"},
 {"Title": "Abe", "Year": 1997, "Released": "1997-09-19"},
 {"Title": "Émile", "Notes": "€"}]
JSON

expect 0 "$G" edb create-db "$D/g.edb" --password-env GL_CPW
expect 1 "$G" edb create-db "$D/g.edb" --password-env GL_CPW
expect 1 "$G" edb create-table "$D/g.edb" games "$D/schema.json" --password-env GL_CPW  # encrypted needs a table password
expect 0 "$G" edb create-table "$D/g.edb" games "$D/schema.json" $P
expect 1 "$G" edb create-table "$D/g.edb" games "$D/schema.json" $P
expect 0 "$G" edb tables "$D/g.edb" --password-env GL_CPW
[ "$(cat "$D/out")" = "games" ] || fail "tables lists the new table"
expect 0 "$G" edb import "$D/g.edb" games "$D/records.json" $P
noSecrets import

# Dumps in index order (case-insensitive: Abe, Émile, zélda), text back in UTF-8.
expect 0 "$G" edb dump "$D/g.edb" games --index ByTitle --format json $P
noSecrets dump
cat > "$D/want.json" <<'JSON'
[
  {
    "Title": "Abe",
    "Year": 1997,
    "Price": null,
    "Released": "1997-09-19",
    "Boxed": null,
    "Notes": null
  },
  {
    "Title": "Émile",
    "Year": null,
    "Price": null,
    "Released": null,
    "Boxed": null,
    "Notes": "€"
  },
  {
    "Title": "zélda",
    "Year": 1986,
    "Price": 9.5,
    "Released": null,
    "Boxed": true,
    "Notes": "Überall, \"ein\" Memo\nmit Zeilen"
  }
]
JSON
cmp -s "$D/out" "$D/want.json" || { diff "$D/want.json" "$D/out"; fail "dump --format json"; }
expect 0 "$G" edb dump "$D/g.edb" games --index ByTitle --format csv $P
printf '%s\n' 'Title,Year,Price,Released,Boxed,Notes' 'Abe,1997,,1997-09-19,,' 'Émile,,,,,€' \
  'zélda,1986,9.5,,true,"Überall, ""ein"" Memo' 'mit Zeilen"' > "$D/want.csv"
cmp -s "$D/out" "$D/want.csv" || { diff "$D/want.csv" "$D/out"; fail "dump --format csv"; }
expect 0 "$G" edb dump "$D/g.edb" games --index ByTitle --format text $P
[ "$(grep -c '^-- record' "$D/out")" = 3 ] || fail "dump --format text has three records"
[ "$(sed -n 2p "$D/out")" = "Title: Abe" ] || fail "dump --format text starts with Abe"
expect 0 "$G" edb check-table "$D/g.edb" games $P
grep -q 'sound, 3 records' "$D/out" || fail "check-table reports the records"
noSecrets check-table

# CSV import goes through the same validation.
printf 'Title,Year\nbeta,2005\n' > "$D/more.csv"
expect 0 "$G" edb import "$D/g.edb" games "$D/more.csv" $P
expect 0 "$G" edb dump "$D/g.edb" games --index ByTitle --format csv $P
[ "$(sed -n 3p "$D/out")" = "beta,2005,,,," ] || fail "CSV import"

# A rejected import leaves the table as it was; the message names record and field.
"$G" edb get "$D/g.edb" games.dat "$D/before.dat" --password-env GL_CPW || fail "get games.dat"
for bad in '[{"Title": "ok"}, {"Title": "snow ☃"}]|record 2, field "Title"' \
           '[{"Title": "ok"}, {"Year": 3}]|record 2, field "Title": a value is required' \
           '[{"Title": "ok", "Year": "soon"}]|record 1, field "Year"' \
           '[{"Title": "much longer than twenty characters"}]|record 1, field "Title"' \
           '[{"Title": "ok", "Colour": "red"}]|record 1, field "Colour": no such field'; do
  printf '%s' "${bad%%|*}" > "$D/bad.json"
  "$G" edb import "$D/g.edb" games "$D/bad.json" $P >"$D/out" 2>"$D/err" && fail "import accepted ${bad%%|*}"
  grep -qF "${bad#*|}" "$D/err" || { cat "$D/err"; fail "import names ${bad#*|}"; }
done
"$G" edb get "$D/g.edb" games.dat "$D/after.dat" --password-env GL_CPW || fail "get games.dat"
cmp -s "$D/before.dat" "$D/after.dat" || fail "a rejected import changed the table"
expect 0 "$G" edb check-table "$D/g.edb" games $P

# An import failing while appending (a key violation at record 3) puts the
# container back: nothing of it stays.
printf '%s' '{"fields": [{"name": "K", "type": "STRING", "size": 10}],
  "indexes": [{"name": "UK", "fields": "K", "options": ["unique"]}]}' > "$D/u.json"
expect 0 "$G" edb create-table "$D/g.edb" u "$D/u.json" --password-env GL_CPW
printf '%s' '[{"K": "a"}, {"K": "b"}, {"K": "a"}]' > "$D/dup.json"
expect 1 "$G" edb import "$D/g.edb" u "$D/dup.json" --password-env GL_CPW
tr '\n' ' ' < "$D/err" | grep -q 'record 3: .*key violation.*nothing imported' || { cat "$D/err"; fail "import names the failing record"; }
expect 0 "$G" edb check-table "$D/g.edb" u --password-env GL_CPW
grep -q 'sound, 0 records' "$D/out" || fail "a failed append leaves no record"
printf '%s' '[{"K": "a"}, {"K": "b"}, {"K": "c"}]' > "$D/abc.json"
expect 0 "$G" edb import "$D/g.edb" u "$D/abc.json" --password-env GL_CPW

# Damage to a .dat, one edit each: TABLE|edit (flip BACK bytes from the end,
# or truncate to N bytes)|what check-table reports.
for case in 'games|flip 71|crc error' 'u|flip 30|above LastAutoInc' 'u|truncate 600|holds 600 bytes'; do
  table=${case%%|*}; rest=${case#*|}; edit=${rest%%|*}; want=${rest#*|}
  expect 0 "$G" edb get "$D/g.edb" "$table.dat" "$D/orig.dat" --password-env GL_CPW
  cp "$D/g.edb" "$D/damaged.edb"
  size=$(wc -c < "$D/orig.dat")
  case $edit in
    flip*) cp "$D/orig.dat" "$D/edit.dat"
           printf 'Z' | dd of="$D/edit.dat" bs=1 seek=$((size - ${edit#flip })) conv=notrunc 2>/dev/null ;;
    truncate*) head -c "${edit#truncate }" "$D/orig.dat" > "$D/edit.dat" ;;
  esac
  expect 0 "$G" edb put "$D/damaged.edb" "$table.dat" "$D/edit.dat" --password-env GL_CPW
  expect 1 "$G" edb check-table "$D/damaged.edb" "$table" $P
  grep -q "$want" "$D/out" || { cat "$D/out"; fail "check-table after $edit of $table.dat reports $want"; }
done

# Schemas create-table refuses (exit 1, naming what is wrong), none of them
# leaving a table behind.
for bad in '{"fields": [{"name": "A", "type": "TEXTISH"}]}|field "A": unknown type "TEXTISH"' \
           '{"fields": [{"name": "A", "type": "STRING", "size": 5}], "compression": "HUGE"}|compression "HUGE"' \
           '{"fields": [{"name": "A", "type": "STRING", "size": 5}], "indexes": [{"name": "I", "fields": ["A"], "options": ["sorted"]}]}|index option "sorted"' \
           '{"fields": [{"name": "A"}]}|field "A"' \
           '{"fields": 3}|no "fields" array' \
           '{"fields": [|not valid JSON'; do
  printf '%s' "${bad%%|*}" > "$D/bad-schema.json"
  expect 1 "$G" edb create-table "$D/g.edb" refused "$D/bad-schema.json" --password-env GL_CPW
  grep -qF "${bad#*|}" "$D/err" || { cat "$D/err"; fail "create-table names ${bad#*|}"; }
done
expect 0 "$G" edb tables "$D/g.edb" --password-env GL_CPW
grep -q refused "$D/out" && fail "a refused schema left a table"

# Repair. An emptied index file (check-table used to call it sound) loses
# the index definitions and no record; the damaged files stay as entries
# "<file>.damaged-<date>"; a repair of a sound table loses nothing; a wrong
# table password or a missing table changes nothing (exit 2). Salvage copies
# every entry into a new container.
expect 0 "$G" edb dump "$D/g.edb" games --format csv $P
cp "$D/out" "$D/games.csv"
: > "$D/empty"
expect 0 "$G" edb put "$D/g.edb" games.idx "$D/empty" --password-env GL_CPW
expect 1 "$G" edb check-table "$D/g.edb" games $P
grep -q 'holds no index definitions' "$D/out" || { cat "$D/out"; fail "check-table finds the empty index file"; }
expect 1 "$G" edb repair "$D/g.edb" games $P
grep -q 'index definitions are lost' "$D/out" || { cat "$D/out"; fail "repair reports the lost indexes"; }
expect 0 "$G" edb check-table "$D/g.edb" games $P
expect 0 "$G" edb dump "$D/g.edb" games --format csv $P
cmp -s "$D/out" "$D/games.csv" || fail "repair lost a record"
expect 0 "$G" edb repair "$D/g.edb" games --no-keep $P
expect 0 "$G" edb ls "$D/g.edb" --password-env GL_CPW
grep -q 'games.idx.damaged-' "$D/out" || fail "the damaged index file is kept"
GL_TPW=wrong expect 2 "$G" edb repair "$D/g.edb" games $P
noSecrets repair
expect 2 "$G" edb repair "$D/g.edb" nosuch $P
expect 0 "$G" edb salvage "$D/g.edb" "$D/s.edb" --password-env GL_CPW
expect 0 "$G" edb dump "$D/s.edb" games --format csv $P
cmp -s "$D/out" "$D/games.csv" || fail "salvage changed the table"
expect 2 "$G" edb salvage "$D/g.edb" "$D/s.edb" --password-env GL_CPW

# Usage and I/O errors.
expect 2 "$G" edb dump "$D/g.edb" games --table-password secret --password-env GL_CPW
expect 2 "$G" edb dump "$D/g.edb" games --format xml $P
expect 1 "$G" edb dump "$D/missing.edb" games $P
GL_TPW=wrong expect 1 "$G" edb dump "$D/g.edb" games $P

# Records from standard input, the format recognised from the content.
printf 'K\nd\n' | "$G" edb import "$D/g.edb" u - --password-env GL_CPW >"$D/out" 2>"$D/err" || fail "import -: $(cat "$D/err")"
expect 0 "$G" edb dump "$D/g.edb" u --filter "K = 'd'" --count --password-env GL_CPW
[ "$(cat "$D/out")" = 1 ] || fail "import from standard input"
echo ok
