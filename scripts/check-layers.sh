#!/usr/bin/env bash
# Checks that every #include "..." in engine/ and platform/ runs downward:
# a library includes only itself and the libraries below it, and inside
# engine/storage a file includes only its own folder and the folders below
# it; below platform/ui nothing includes Qt. Prints FILE:LINE and the include for every one that runs upward and
# fails when there is any. Tests are not checked.
#   scripts/check-layers.sh [ROOT]
# ROOT is the tree to check (the repository by default).
# One grep reads every include line of the tree and one awk judges them all.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The folders of engine/storage from the ground up. A folder may include the
# folders before it in this list.
storage_order="os support crypto manager values files tables remote database"

# The rank of each library: a library may include the libraries of lower
# rank that it lists, and itself.
may_use='
platform/core=
engine/storage=platform/core
engine/expr=platform/core engine/storage
engine/cursor=platform/core engine/storage engine/expr
engine/sql=platform/core engine/storage engine/expr engine/cursor
platform/db=platform/core
engine/dataset=platform/core engine/storage engine/expr engine/cursor engine/sql platform/db
platform/ui=platform/core platform/db
controls=platform/core platform/db platform/ui
app=platform/core platform/db platform/ui controls engine/storage engine/expr engine/cursor engine/sql engine/dataset
tool=platform/core platform/db platform/ui controls engine/storage engine/expr engine/cursor engine/sql engine/dataset
'
# Libraries that may use Qt.
qt_libraries="platform/ui controls app tool"

folders=()
for folder in engine platform controls app tool; do [[ -d $folder ]] && folders+=("$folder"); done
((${#folders[@]} > 0)) || { echo "check-layers: no source folders in $PWD" >&2; exit 2; }

find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z |
  { xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' /dev/null || true; } |
  awk -v storage_order="$storage_order" -v may_use="$may_use" -v qt_libraries="$qt_libraries" '
    BEGIN {
      n = split(storage_order, order, " ")
      for (i = 1; i <= n; ++i) rank[order[i]] = i
      m = split(may_use, rows, "\n")
      for (i = 1; i <= m; ++i) {
        if (rows[i] == "") continue
        eq = index(rows[i], "=")
        allowed[substr(rows[i], 1, eq - 1)] = " " substr(rows[i], 1, eq - 1) " " substr(rows[i], eq + 1) " "
      }
      qt = " " qt_libraries " "
      failures = 0
    }
    # The library a repository path belongs to: two levels under engine/ and
    # platform/, one level otherwise.
    function library_of(path,   parts) {
      split(path, parts, "/")
      if ((parts[1] == "engine" || parts[1] == "platform") && index(substr(path, length(parts[1]) + 2), "/") > 0)
        return parts[1] "/" parts[2]
      return parts[1]
    }
    function fail(where, message) {
      print where ": " message > "/dev/stderr"
      ++failures
    }
    {
      # FILE:LINE:TEXT (file names hold no colon).
      first = index($0, ":")
      file = substr($0, 1, first - 1)
      rest = substr($0, first + 1)
      second = index(rest, ":")
      line = substr(rest, 1, second - 1)
      text = substr(rest, second + 1)
      where = file ":" line
      from_library = library_of(file)
      from_is_qt = index(qt, " " from_library " ") > 0
      if (text ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*</) {
        if (!from_is_qt && text ~ /include[[:space:]]*<(Q|qt)/) {
          sub(/^[^<]*include/, "", text)
          fail(where, "includes Qt (" text ") but " from_library " is below platform/ui")
        }
        next
      }
      include = text
      sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/, "", include)
      sub(/".*/, "", include)
      if (include ~ /^(Q|qt)/ && !from_is_qt) {
        fail(where, "includes Qt (" include ") but " from_library " is below platform/ui")
        next
      }
      if (include !~ /^(engine|platform|controls|app|tool)\//) next
      to_library = library_of(include)
      if (index(allowed[from_library] == "" ? " " from_library " " : allowed[from_library], " " to_library " ") == 0) {
        fail(where, from_library " includes " include " (" to_library " is not below it)")
        next
      }
      if (file ~ /^engine\/storage\/[^\/]+\// && include ~ /^engine\/storage\/[^\/]+\//) {
        split(file, fp, "/")
        split(include, ip, "/")
        from_folder = fp[3]
        to_folder = ip[3]
        if (!(from_folder in rank))
          fail(where, "engine/storage/" from_folder " is not in the storage order of scripts/check-layers.sh")
        else if (!(to_folder in rank))
          fail(where, "includes " include ": engine/storage/" to_folder " is not in the storage order")
        else if (rank[to_folder] > rank[from_folder])
          fail(where, "storage/" from_folder " includes " include " (storage/" to_folder " is above it)")
      }
    }
    END {
      if (failures > 0) {
        print "check-layers: " failures " include(s) against the layer order" > "/dev/stderr"
        exit 1
      }
      print "check-layers: includes follow the layer order"
    }'
