#!/usr/bin/env bash
# The layer check on small trees of its own: a clean tree passes, and each
# kind of upward include (library, storage folder, Qt below the UI) fails
# with the file and line named.
#   check_layers_test.sh PATH/TO/check-layers.sh
set -uo pipefail
check=${1:?usage: check_layers_test.sh CHECK_LAYERS_SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree whose includes all run downward.
clean_tree() {
  local root=$1
  rm -rf "$root"
  mkdir -p "$root"/engine/storage/os "$root"/engine/storage/files "$root"/engine/sql \
           "$root"/platform/core "$root"/platform/ui "$root"/app
  printf '#pragma once\n#include <cstdint>\n' >"$root"/platform/core/text.h
  printf '#pragma once\n#include "platform/core/text.h"\n' >"$root"/engine/storage/os/os_files.h
  printf '#include "engine/storage/os/os_files.h"\n#include "engine/storage/files/data_file.h"\n' \
    >"$root"/engine/storage/files/data_file.cpp
  printf '#pragma once\n' >"$root"/engine/storage/files/data_file.h
  printf '#include "engine/storage/files/data_file.h"\n' >"$root"/engine/sql/sql.cpp
  printf '#include <QWidget>\n#include "QString"\n#include "platform/core/text.h"\n' >"$root"/platform/ui/form.cpp
  printf '#include "engine/sql/sql.h"\n#include "platform/ui/form.h"\n' >"$root"/app/main.cpp
}

expect_pass() {
  local name=$1 root=$2
  if ! output=$("$check" "$root" 2>&1); then
    echo "FAIL $name: expected success, got: $output"
    ((++failures))
  fi
}

# Expects failure with the line TEXT among the messages.
expect_fail() {
  local name=$1 root=$2 text=$3
  if output=$("$check" "$root" 2>&1); then
    echo "FAIL $name: expected failure, got: $output"
    ((++failures))
  elif ! grep -qxF -- "$text" <<<"$output"; then
    echo "FAIL $name: expected the line '$text', got: $output"
    ((++failures))
  fi
}

tree=$work/tree
clean_tree "$tree"
expect_pass clean "$tree"

clean_tree "$tree"
printf '#pragma once\n#include "engine/sql/sql.h"\n' >"$tree"/platform/core/text.h
expect_fail library-upward "$tree" \
  'platform/core/text.h:2: platform/core includes engine/sql/sql.h (engine/sql is not below it)'

clean_tree "$tree"
printf '#pragma once\n#include "platform/core/text.h"\n  #  include "engine/storage/files/data_file.h"\n' \
  >"$tree"/engine/storage/os/os_files.h
expect_fail storage-folder-upward "$tree" \
  'engine/storage/os/os_files.h:3: storage/os includes engine/storage/files/data_file.h (storage/files is above it)'

# Inside a storage folder's topic sub-folders the order is their folder's:
# a sibling is fine, a folder above is not, however deep either file lies.
clean_tree "$tree"
mkdir -p "$tree"/engine/storage/os/files "$tree"/engine/storage/os/locks "$tree"/engine/storage/files/cache
printf '#pragma once\n' >"$tree"/engine/storage/os/files/os_paths.h
printf '#pragma once\n' >"$tree"/engine/storage/files/cache/block_cache.h
printf '#include "engine/storage/os/files/os_paths.h"\n' >"$tree"/engine/storage/os/locks/os_locks.cpp
expect_pass storage-sub-folder-sibling "$tree"
printf '#include "engine/storage/os/files/os_paths.h"\n#include "engine/storage/files/cache/block_cache.h"\n' \
  >"$tree"/engine/storage/os/locks/os_locks.cpp
expect_fail storage-sub-folder-upward "$tree" \
  'engine/storage/os/locks/os_locks.cpp:2: storage/os includes engine/storage/files/cache/block_cache.h (storage/files is above it)'

clean_tree "$tree"
mkdir -p "$tree"/engine/storage/extra
printf '#include "engine/storage/os/os_files.h"\n' >"$tree"/engine/storage/extra/x.cpp
expect_fail storage-folder-unknown "$tree" \
  'engine/storage/extra/x.cpp:1: engine/storage/extra is not in the storage order of scripts/check-layers.sh'

clean_tree "$tree"
printf '#include "engine/storage/os/os_files.h"\n#include <QString>\n' >"$tree"/engine/sql/sql.cpp
expect_fail qt-angle-below-ui "$tree" \
  'engine/sql/sql.cpp:2: includes Qt ( <QString>) but engine/sql is below platform/ui'

clean_tree "$tree"
printf '#include "QtCore/QString"\n' >"$tree"/engine/sql/sql.cpp
expect_fail qt-quoted-below-ui "$tree" \
  'engine/sql/sql.cpp:1: includes Qt (QtCore/QString) but engine/sql is below platform/ui'

clean_tree "$tree"
printf '#include "app/main.h"\n' >"$tree"/platform/ui/panel.inc
expect_fail inc-file-upward "$tree" \
  'platform/ui/panel.inc:1: platform/ui includes app/main.h (app is not below it)'

# Every upward include is counted, not only the first.
clean_tree "$tree"
printf '#include "app/main.h"\n' >"$tree"/platform/core/a.cpp
printf '#include "app/main.h"\n' >"$tree"/platform/core/b.cpp
expect_fail counts-all "$tree" 'check-layers: 2 include(s) against the layer order'

if ((failures > 0)); then
  echo "check_layers_test: $failures case(s) failed"
  exit 1
fi
echo "check_layers_test: every case as expected"
