#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a time:
#   scripts/fuzz.sh TARGET SECONDS [LIBFUZZER OPTION...]
# TARGET is the name after "fuzz_" of a file in tests/fuzz (import_text,
# lock_file, ...). The target is built with clang, -fsanitize=fuzzer,address,
# undefined, into build-fuzz/ (the file-format targets into build-fuzz-files/,
# see below: BUILD stands for either); it starts from the seed corpus in
# tests/fuzz/corpus/TARGET and keeps new inputs in BUILD/corpus/TARGET.
# A finding is written to BUILD/ as crash-*; fix it and copy the input
# into the seed corpus so that ./test.sh replays it from then on.
# FUZZ_STEP=build only builds the target, FUZZ_STEP=run only runs one built
# before (the build folder takes one build at a time; several targets may
# run at once). FUZZ_JOBS sets the build's parallel jobs (2 by default).
# VORKEL_FUZZ_LOG=FILE has table_stream, which keeps its table open from one
# input to the next, log every input it runs; a finding that does not come
# back alone is replayed in the order run with
#   BUILD/bin/fuzz_table_stream_replay --sequence FILE.old FILE
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz.sh TARGET SECONDS [LIBFUZZER OPTION...]"
target=${1:?$usage}
seconds=${2:?$usage}
shift 2
step=${FUZZ_STEP:-all}
source=tests/fuzz/fuzz_${target}.cpp
[[ -f $source ]] || { echo "no target $source" >&2; exit 2; }

# The engine libraries, built with clang and the sanitizers (no fuzzer
# runtime in them: only the target's link adds it), optimised as the build
# type says: -O2 -g -DNDEBUG.
# The file-format targets are built in build-fuzz-files/, without coverage
# counters in the code tests/fuzz/table_files.ignorelist names (code they do
# not exercise): 112 K counters become 77 K, which libFuzzer clears and scans
# per run. Runs per CPU second from the seeds, 60 s, both builds side by side
# pinned, each on each of two cores in turn (the mean): index_page 1,142
# against 760, blob_chain 892 against 684, table_stream 625 against 556;
# backup_file alike within the noise (808 against 847). The other targets,
# which exercise that code, are built in build-fuzz/.
case $target in
  data_header|index_page|blob_chain|table_stream|backup_file|copy_stream)
    build=build-fuzz-files
    # The compiler does not name the list among an object's dependencies,
    # and the compiler cache keys on the command line and the preprocessed
    # source: the build uses a copy named by the checksum of the list's
    # patterns, so that a changed pattern changes every command and no
    # object of the old list stays (a changed comment changes nothing).
    sum=$(grep -v '^#' tests/fuzz/table_files.ignorelist | cksum | cut -d' ' -f1)
    mkdir -p $build
    cp tests/fuzz/table_files.ignorelist $build/table_files.$sum.ignorelist
    coverage="-fsanitize-coverage-ignorelist=$PWD/$build/table_files.$sum.ignorelist" ;;
  *) build=build-fuzz coverage= ;;
esac
if [[ $step != run ]]; then
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_UI=OFF \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link $coverage" >/dev/null
  cmake --build $build -j"${FUZZ_JOBS:-2}" --target fuzz_${target}_replay >/dev/null
  # Link the target's object with the libFuzzer main instead of the replay driver.
  # The libraries are those of the replay driver's link command, as Ninja has it.
  objects=$(cd $build && find tests/fuzz -name "fuzz_${target}.cpp.o")
  libs=$(ninja -C $build -t commands bin/fuzz_${target}_replay | tail -1 |
         sed -n 's/.* -o bin\/fuzz_'"${target}"'_replay *\(.*\) && :$/\1/p')
  [[ -n $objects && -n $libs ]] || { echo "no link command for fuzz_${target}_replay" >&2; exit 2; }
  ( cd $build && clang++ $flags -fsanitize=fuzzer $objects $libs -o fuzz_${target} )
fi
[[ $step == build ]] && exit 0
mkdir -p $build/corpus/${target}
cd $build
# The scheduling, measured per target in equal CPU time (60 s, the same load):
# libFuzzer's default (entropic) scheduling updates a list of rare features
# for every feature of every run. The table targets' runs reach 15,000 to
# 27,000 features, and there it made 3 to 5 times fewer runs and reached fewer
# features (table_stream 25,914 against 26,728, index_page 19,599 against
# 25,058), so they run with -entropic=0. copy_stream (2,500 features) and
# backup_file reached more features with it, so they keep it. Its list of
# rare features, though, takes every feature seen fewer than 256 times, and
# each run looks up each of its features in that list: in backup_file's
# first minutes that lookup was 57 % of the CPU time. A threshold of 16 keeps
# the list short: in 180 s from the seeds (the same load, pinned) it made 153
# runs per CPU second against 74 and reached 31,196 features against 24,036
# (-entropic=0: 125 runs per CPU second, 28,798 features).
#
# Input reduction (-reduce_inputs, on by default) looks up every feature of
# every run in the unique-feature list of the input that was mutated: a
# binary search per feature, and a table target's run has thousands of
# features, while a seed may have been first to reach thousands of them.
# The table targets run without it
# (the corpora are merged with -merge=1 at the end, which keeps small inputs
# anyway). Two runs side by side from the seeds, pinned, the same seed, in
# runs per CPU second: table_stream 340 against 504 (30 s) and 397 against
# 562 (90 s); blob_chain 462 against 587 (30 s); backup_file 422 against
# 672 (40 s), but 773 against 754 (90 s, from its larger merged seeds, no
# difference beyond the noise). Features reached were alike.
case $target in
  data_header|index_page|blob_chain|table_stream) schedule=(-entropic=0 -reduce_inputs=0) ;;
  backup_file) schedule=(-entropic_feature_frequency_threshold=16 -reduce_inputs=0) ;;
  *) schedule=() ;;
esac
# ASan: a 16 MB quarantine (256 MB by default) keeps freed memory poisoned
# for dozens of inputs (a table input allocates about 250 KB), so a use after
# free is still caught, while new allocations reuse pages instead of faulting in
# fresh ones; fewer frames of allocation stack (30 by default) only shorten a
# report, and a finding is replayed with full stacks by its replay driver.
# In 60 s of data_header they took its runs per CPU second from 410 to 878
# (the quarantine alone 810, the short stacks alone 505) and reached more
# features (15,061 against 14,924). No allocation stack at all (0 frames)
# spares the stack store every allocation still fed: in blob_chain's
# profile it took 3 % of the time (its hashing alone), and 5,000 runs from
# the seeds took 7.3 CPU seconds against 8.7 (two runs each, alternating).
# Freed pages are kept rather than handed back to the system every few
# seconds: each hand-back is an madvise whose flush of the address
# translations this virtual machine makes dear (346 of them in 3,000 runs
# of table_stream, 2 % of its profile; 7.7 % of backup_file's, whose inputs
# free larger buffers). Memory stays bounded by the quarantine and what one
# input allocates.
# The caller's own ASAN_OPTIONS come after them and win.
export ASAN_OPTIONS="quarantine_size_mb=16:malloc_context_size=0:allocator_release_to_os_interval_ms=-1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# UBSan reports and carries on by default: its finding would only be a line
# in the output, with no input kept. Stopping at it makes libFuzzer write the
# input as crash-* like any other finding.
export UBSAN_OPTIONS="halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
./fuzz_${target} "${schedule[@]}" -max_total_time="$seconds" -print_final_stats=1 "$@" \
  corpus/${target} ../tests/fuzz/corpus/${target}
