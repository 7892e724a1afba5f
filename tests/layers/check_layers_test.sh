#!/usr/bin/env bash
# scripts/check-layers.sh on a copy of src/: passes on the tree as it is,
# and fails naming the file and line of an include that points upward, of
# one that points to a room no floor declares, and of a room that no floor
# declares.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
check="$root/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

fresh() { rm -rf "$work/src"; cp -r "$root/src" "$work/src"; }

# The tree as it is passes and prints its graph.
fresh
out=$(bash "$check" "$work/src") || fail "the unchanged tree does not pass: $out"
grep -q '^Room graph of src/' <<< "$out" || fail "no room graph printed"
grep -q ' host .*-> ' <<< "$out" || fail "the graph has no line for host"

# An upward include: the log using the top floor.
fresh
target="$work/src/log/log.cpp"
printf '#include "host/entry.h"\n' >> "$target"
line=$(wc -l < "$target")
if out=$(bash "$check" "$work/src"); then fail "an upward include passed"; fi
grep -q "src/log/log.cpp:$line: includes \"host/entry.h\": log (floor [0-9]*) may not use host" <<< "$out" ||
    fail "the upward include is not named with its file and line: $out"

# A sideways include between the two rooms of the ground floor.
fresh
printf '#include "res/nothing.h"\n' >> "$work/src/platform/platform.h"
if out=$(bash "$check" "$work/src"); then fail "a same-floor include passed"; fi
grep -q 'src/platform/platform.h:[0-9]*: includes "res/nothing.h": platform and res share floor' <<< "$out" ||
    fail "the same-floor include is not named: $out"

# An include of a room that no floor declares, and that room itself.
fresh
mkdir "$work/src/attic"
printf '#pragma once\n' > "$work/src/attic/old.h"
printf '#include "attic/old.h"\n' >> "$work/src/input/actions.cpp"
if out=$(bash "$check" "$work/src"); then fail "an undeclared room passed"; fi
grep -q "src/input/actions.cpp:[0-9]*: includes \"attic/old.h\" from room 'attic', which no floor declares" <<< "$out" ||
    fail "the include of an undeclared room is not named: $out"
grep -q "src/attic/: a room that no floor declares" <<< "$out" || fail "the undeclared room is not named: $out"

echo "check-layers: all cases behave"
