#!/bin/sh
# "make run" builds the viewer and what it starts on (the sample issue, made
# by gltool), not the whole tree with its tests and benchmarks.
set -u
fail() { echo "FAIL: $*"; exit 1; }
out=$(make -n -C "$1" run RELEASE_DIR=build/probe JOBS=3) || fail "make -n run: $out"
builds=$(echo "$out" | grep "cmake --build")
[ -n "$builds" ] || fail "make run builds nothing: $out"
echo "$builds" | grep -v -- "--target" && fail "make run builds every target"
echo "$builds" | grep -q -- "--target gamelore sample_issue gltool" || fail "make run does not build the viewer: $builds"
echo ok
