#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts Hanakiro with its
# default data folder (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKEL_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)"

if [[ -x build-release/bin/hanakiro ]]; then
  exec build-release/bin/hanakiro "$@"
fi
echo "Hanakiro is not built yet: the engine and its tools are built in build-release/."
