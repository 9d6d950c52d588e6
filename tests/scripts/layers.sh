#!/usr/bin/env bash
# Includes run one way. The rest of the program sees the synthesizer through synth/synth.h
# alone: no file of app/, audio/, player/, platform/ or plugin/ includes another header under
# synth/. Inside synth/, a file includes only its own folder and the folders below it, as
# the synthesizer's libraries are linked (the PENDULUM_SYNTH_BELOW_ lists of CMakeLists.txt);
# synth/synth.h, above every folder, may include any of them.
set -euo pipefail
src=$2
cd "$src"

outside=(app audio player platform plugin)

# The folders each folder may include besides itself: what CMakeLists.txt links it to, and
# what those are linked to, down to base.
declare -A below=()
while read -r layer rest; do
  below[$layer]="$rest"
done < <(sed -n 's/^set(PENDULUM_SYNTH_BELOW_\([a-z]*\) *"\{0,1\}\([a-z ]*\)"\{0,1\})$/\1 \2/p' CMakeLists.txt)
if [ "${#below[@]}" -eq 0 ]; then
  echo "FAIL: no PENDULUM_SYNTH_BELOW_ lists in CMakeLists.txt" >&2
  exit 1
fi
declare -A allowed=()
for layer in "${!below[@]}"; do
  reach=" $layer "
  todo="${below[$layer]}"
  while [ -n "${todo// /}" ]; do
    next=""
    for b in $todo; do
      case "$reach" in *" $b "*) continue ;; esac
      reach+="$b "
      next+=" ${below[$b]:-}"
    done
    todo=$next
  done
  allowed[$layer]=$reach
done

# Prints one line per include of the tree under root that runs against the order.
upward_includes() {
  local root=$1
  (
    cd "$root"
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${outside[@]}" 2>/dev/null |
      grep -E '"synth/' | grep -vE '"synth/synth\.h"' | sed 's/$/   (outside synth\/: synth\/synth.h only)/' || true
    find synth -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while read -r file; do
      folder=${file#synth/}
      folder=${folder%%/*}
      if [ -z "${allowed[$folder]:-}" ]; then
        echo "$file   (synth/$folder/ has no place in the order: add it to CMakeLists.txt)"
        continue
      fi
      grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | while IFS= read -r line; do
        target=$(printf '%s\n' "$line" | sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/')
        case "$target" in
          synth/*/*) ;;
          *) echo "$file:$line   (an include inside synth/ names its folder: synth/FOLDER/...)"; continue ;;
        esac
        to=${target#synth/}
        to=${to%%/*}
        case "${allowed[$folder]}" in
          *" $to "*) ;;
          *) echo "$file:$line   (synth/$folder/ may include only:${allowed[$folder]% })" ;;
        esac
      done
    done
  )
}

# The check itself must catch a plant: a unit that includes the engine, and a player file
# that includes a unit.
plant=$(mktemp -d)
trap 'rm -rf "$plant"' EXIT
mkdir -p "$plant/synth/units" "$plant/synth/engine" "$plant/player"
printf '#include "synth/engine/synth_instance.h"\n' >"$plant/synth/units/planted.cpp"
printf '#include "synth/units/planted.h"\n' >"$plant/synth/engine/planted.cpp"
printf '#include "synth/units/reverb.h"\n' >"$plant/player/planted.cpp"
found=$(upward_includes "$plant")
if [ "$(printf '%s\n' "$found" | grep -c planted)" -ne 2 ] || printf '%s\n' "$found" | grep -q 'engine/planted'; then
  echo "FAIL: the check does not tell the planted upward includes from the allowed one:" >&2
  printf '%s\n' "$found" >&2
  exit 1
fi

bad=$(upward_includes .)
if [ -n "$bad" ]; then
  echo "FAIL: includes against the layer order:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
echo "layers: synth/ includes downward only (${#allowed[@]} folders), the program includes synth/synth.h only"
