#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a time:
#   scripts/fuzz.sh TARGET SECONDS
# TARGET is the name after "fuzz_" of a file in tests/fuzz (import_text,
# lock_file, ...). The target is built with clang, -fsanitize=fuzzer,address,
# undefined, into build-fuzz/; it starts from the seed corpus in
# tests/fuzz/corpus/TARGET and keeps new inputs in build-fuzz/corpus/TARGET.
# A finding is written to build-fuzz/ as crash-*; fix it and copy the input
# into the seed corpus so that ./test.sh replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
source=tests/fuzz/fuzz_${target}.cpp
[[ -f $source ]] || { echo "no target $source" >&2; exit 2; }

# The engine libraries, built with clang and the sanitizers (no fuzzer
# runtime in them: only the target's link adds it).
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_UI=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" >/dev/null
cmake --build build-fuzz -j2 --target fuzz_${target}_replay >/dev/null
# Link the target's object with the libFuzzer main instead of the replay
# driver: the libraries are those of the replay driver's own link command.
link=$(cd build-fuzz && ninja -t commands bin/fuzz_${target}_replay | tail -n 1)
libs=$(sed -n 's/.*-o bin\/fuzz_'"${target}"'_replay *\(.*\) && :$/\1/p' <<<"$link")
[[ -n $libs ]] || { echo "no link command for fuzz_${target}_replay" >&2; exit 2; }
( cd build-fuzz && clang++ $flags -fsanitize=fuzzer \
    tests/fuzz/CMakeFiles/fuzz_${target}_replay.dir/fuzz_${target}.cpp.o $libs -o fuzz_${target} )
mkdir -p build-fuzz/corpus/${target}
cd build-fuzz
./fuzz_${target} -max_total_time="$seconds" -print_final_stats=1 corpus/${target} ../tests/fuzz/corpus/${target}
