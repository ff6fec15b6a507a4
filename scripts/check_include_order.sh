#!/usr/bin/env bash
# Keeps the sensor library's folders in one order: a folder of sensorlib/ may
# include itself and the folders before it in ORDER, never a later one, so the
# folders cannot depend on each other in a circle (docs/ARCHITECTURE.md, "The
# sensor library: folder order"). A source folder that is not in ORDER fails
# too: a new folder is placed in the order when it is made.
#
# Usage: bash scripts/check_include_order.sh [ROOT]   (ROOT: the checkout, by
# default the one holding this script). Prints every offending include as
# file:line and exits 1 when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
ORDER=(imagecore enhance predict assess features sensor flows)
# Folders of sensorlib/ that hold no sources of the library.
NOT_SOURCES=(data)

declare -A rank
for i in "${!ORDER[@]}"; do rank[${ORDER[$i]}]=$i; done
for d in "${NOT_SOURCES[@]}"; do rank[$d]=-1; done

status=0
for dir in sensorlib/*/; do
  folder="$(basename "$dir")"
  if [ -z "${rank[$folder]+set}" ]; then
    echo "sensorlib/$folder/ is not in the folder order of scripts/check_include_order.sh" >&2
    status=1
    continue
  fi
  own=${rank[$folder]}
  [ "$own" -lt 0 ] && continue
  while IFS=: read -r file line text; do
    target="$(sed -E 's|.*#[[:space:]]*include[[:space:]]*"sensorlib/([^/"]+)/.*|\1|' <<<"$text")"
    if [ -z "${rank[$target]+set}" ] || [ "${rank[$target]}" -lt 0 ] || [ "${rank[$target]}" -gt "$own" ]; then
      echo "$file:$line: sensorlib/$folder/ includes sensorlib/$target/, which comes later in the order (${ORDER[*]})" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"sensorlib/' "$dir" || true)
done
if [ "$status" -eq 0 ]; then
  echo "sensorlib folder order holds: ${ORDER[*]}"
fi
exit "$status"
