#!/usr/bin/env bash
# Checks that every #include "..." in engine/ and platform/ runs downward:
# a library includes only itself and the libraries below it, and inside
# engine/storage a file includes only its own folder and the folders below
# it; below platform/ui nothing includes Qt. Prints FILE:LINE and the include for every one that runs upward and
# fails when there is any. Tests are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders of engine/storage from the ground up. A folder may include the
# folders before it in this list.
storage_order=(os support crypto manager values files tables remote database)

# The rank of each library: a library may include the libraries of lower
# rank that it lists below, and itself.
declare -A may_use=(
  [platform/core]=""
  [engine/storage]="platform/core"
  [engine/expr]="platform/core engine/storage"
  [engine/cursor]="platform/core engine/storage engine/expr"
  [engine/sql]="platform/core engine/storage engine/expr engine/cursor"
  [platform/db]="platform/core"
  [engine/dataset]="platform/core engine/storage engine/expr engine/cursor engine/sql platform/db"
  [platform/ui]="platform/core platform/db"
  [controls]="platform/core platform/db platform/ui"
  [app]="platform/core platform/db platform/ui controls engine/storage engine/expr engine/cursor engine/sql engine/dataset"
  [tool]="platform/core platform/db platform/ui controls engine/storage engine/expr engine/cursor engine/sql engine/dataset"
)
# Libraries that may use Qt.
qt_libraries=" platform/ui controls app tool "

declare -A storage_rank=()
for i in "${!storage_order[@]}"; do storage_rank[${storage_order[$i]}]=$i; done

# The library a repository path belongs to: two levels under engine/ and
# platform/, one level otherwise.
library_of() {
  case "$1" in
    engine/*/* | platform/*/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "$1" | cut -d/ -f1 ;;
  esac
}

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
  from_library=$(library_of "$file")
  allowed=" $from_library ${may_use[$from_library]:-} "
  from_folder=""
  if [[ $file == engine/storage/*/* ]]; then from_folder=$(echo "$file" | cut -d/ -f3); fi
  while IFS=: read -r line text; do
    include=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    if [[ $include == Q* || $include == qt* ]] && [[ $qt_libraries != *" $from_library "* ]]; then
      fail "$file:$line" "includes Qt ($include) but $from_library is below platform/ui"
      continue
    fi
    case "$include" in engine/* | platform/* | controls/* | app/* | tool/*) ;; *) continue ;; esac
    to_library=$(library_of "$include")
    if [[ $allowed != *" $to_library "* ]]; then
      fail "$file:$line" "$from_library includes $include ($to_library is not below it)"
      continue
    fi
    if [[ -n $from_folder && $include == engine/storage/*/* ]]; then
      to_folder=$(echo "$include" | cut -d/ -f3)
      from_rank=${storage_rank[$from_folder]:-}
      to_rank=${storage_rank[$to_folder]:-}
      if [[ -z $from_rank ]]; then
        fail "$file:$line" "engine/storage/$from_folder is not in the storage order of scripts/check-layers.sh"
      elif [[ -z $to_rank ]]; then
        fail "$file:$line" "includes $include: engine/storage/$to_folder is not in the storage order"
      elif ((to_rank > from_rank)); then
        fail "$file:$line" "storage/$from_folder includes $include (storage/$to_folder is above it)"
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  if [[ $qt_libraries != *" $from_library "* ]]; then
    while IFS=: read -r line text; do
      fail "$file:$line" "includes Qt (${text#*include}) but $from_library is below platform/ui"
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Q|qt)' "$file" || true)
  fi
done < <(find engine platform controls app tool -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 2>/dev/null | sort -z)

if ((failures > 0)); then
  echo "check-layers: $failures include(s) against the layer order" >&2
  exit 1
fi
echo "check-layers: includes follow the layer order"
