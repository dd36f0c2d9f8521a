#!/usr/bin/env bash
# Installs what is missing, builds the programs when their sources changed
# and starts Hanakiro: ./run.sh on the default data folder
# ($HOME/Documents/Hanakiro/Table), ./run.sh DIR on the data folder DIR.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKEL_TESTS=OFF >/dev/null
# JOBS sets the parallel build jobs (all cores by default).
cmake --build build-release -j "${JOBS:-$(nproc)}"

exec build-release/bin/hanakiro "$@"
