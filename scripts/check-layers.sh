#!/usr/bin/env bash
# Keeps the rooms of src/ on their floors. A room is a folder right under
# src/ (platform/ with its backends is one room). Every `#include "room/..."`
# must name the file's own room or a room on a lower floor; an include
# without a folder is a neighbour in the same folder.
#
# Prints the room graph it found (who includes whom, how many lines), then
# every include that points upward, sideways to another room of the same
# floor, or to a room not declared below, as file:line. Exits non-zero when
# there is any.
#
#   bash scripts/check-layers.sh [source folder]     (default: src/ of this tree)
set -euo pipefail

# The floors, bottom to top; rooms that share a floor never include each other.
FLOORS=(
    "platform res"   # the only door to the operating system; the DLL's resource script
    "base"           # variant constants, clock, module state, interface-module calls,
                     # settings record, program variables, watch table
    "log"            # the log; the logged state writes and controls
    "hid"            # device table, discovery, device I/O, start conversation, messages built
    "axes"           # levers: analog messages, the axis table and its routing
    "tables"         # switch and encoder function tables (rows only)
    "macros"         # macro file, requests, listing
    "config"         # settings load (routing, listing); the reload on an aircraft change
    "output"         # refresh, displays, flashing and its service thread, annunciators,
                     # sounds, auto-brake, command mailboxes
    "input"          # executor, actions, encoders, special behaviours, repeat lists
    "host"           # entry points, start routine, frame cycle, input pump and routing,
                     # shut-down, About box
)

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if [[ ! -d $src ]]; then
    echo "check-layers: no source folder $src" >&2
    exit 2
fi

declare -A floor_of
for i in "${!FLOORS[@]}"; do
    for room in ${FLOORS[$i]}; do floor_of[$room]=$i; done
done

declare -A edges       # "from to" -> include lines
problems=()

for dir in "$src"/*/; do
    room=$(basename "$dir")
    [[ -n ${floor_of[$room]:-} ]] || problems+=("src/$room/: a room that no floor declares")
done

while IFS= read -r -d '' file; do
    rel=${file#"$src"/}
    from=${rel%%/*}
    [[ $rel == */* ]] || from="(top)"
    lineno=0
    while IFS= read -r line || [[ -n $line ]]; do
        lineno=$((lineno + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
        target=${BASH_REMATCH[1]}
        if [[ $target == */* ]]; then to=${target%%/*}; else to=$from; fi
        [[ $to == "$from" ]] && continue
        edges["$from $to"]=$(( ${edges["$from $to"]:-0} + 1 ))
        where="src/$rel:$lineno"
        if [[ -z ${floor_of[$from]:-} ]]; then
            problems+=("$where: file in room '$from', which no floor declares")
        elif [[ -z ${floor_of[$to]:-} ]]; then
            problems+=("$where: includes \"$target\" from room '$to', which no floor declares")
        elif (( floor_of[$to] > floor_of[$from] )); then
            problems+=("$where: includes \"$target\": $from (floor ${floor_of[$from]}) may not use $to (floor ${floor_of[$to]}, higher)")
        elif (( floor_of[$to] == floor_of[$from] )); then
            problems+=("$where: includes \"$target\": $from and $to share floor ${floor_of[$from]} and may not use each other")
        fi
    done < "$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.rc' \) -print0 | sort -z)

echo "Room graph of src/ (floor: room -> rooms it includes, with the number of include lines):"
for (( i = ${#FLOORS[@]} - 1; i >= 0; i-- )); do
    for room in ${FLOORS[$i]}; do
        uses=""
        for key in "${!edges[@]}"; do
            [[ ${key%% *} == "$room" ]] || continue
            uses+=" ${key#* }(${edges[$key]})"
        done
        uses=$(tr ' ' '\n' <<< "$uses" | sed '/^$/d' | sort | tr '\n' ' ')
        printf '  %2d: %-9s -> %s\n' "$i" "$room" "${uses:-(nothing)}"
    done
done
# Rooms found on disk that no floor declares, with what they include.
for key in "${!edges[@]}"; do
    from=${key%% *}
    [[ -n ${floor_of[$from]:-} ]] || printf '   ?: %-9s -> %s(%s)\n' "$from" "${key#* }" "${edges[$key]}"
done | sort

if (( ${#problems[@]} > 0 )); then
    echo
    echo "Includes that break the floors (${#problems[@]}):"
    printf '  %s\n' "${problems[@]}"
    exit 1
fi
echo "Every include points to its own room or a lower floor: the graph has no cycle."
