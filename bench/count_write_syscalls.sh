#!/usr/bin/env bash
# Counts the system calls of each line of shared_write_cost_bench (a shared
# append, update or delete), per operation, by call. The program marks each
# line's start and end with a getppid call; the strace log is cut there.
# Usage: bench/count_write_syscalls.sh [build-rel/bin/shared_write_cost_bench]
# (VORKEL_BENCH_RECORDS as for the program; 5,000 keeps the log small).
# Needs strace (a benchmark-only tool; the tests do not use it).
set -euo pipefail
bench=${1:-build-rel/bin/shared_write_cost_bench}
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORKEL_BENCH_RECORDS=${VORKEL_BENCH_RECORDS:-5000}
"$bench" >"$work/lines" 2>/dev/null
strace -f -qq -o "$work/log" "$bench" >/dev/null 2>&1
# Operation counts of the lines, in order, from the program's own output.
awk '/ops  cpu/ {for (i = 1; i <= NF; ++i) if ($(i+1) == "ops") {print $i; break}}' "$work/lines" >"$work/ops"
awk -v names="$(grep ' ops  cpu' "$work/lines" | sed 's/^ *//; s/ *[0-9]* ops .*//' | paste -sd'|')" '
    BEGIN { n = split(names, name, "|"); line = 0; inside = 0 }
    NR == FNR { ops[++k] = $1; next }
    {
        call = ($1 ~ /^[0-9]+$/) ? $2 : $1; sub(/\(.*/, "", call)
        if (call == "getppid") { if (inside) inside = 0; else { inside = 1; ++line } ; next }
        if (inside) { count[line, call]++; calls[call] = 1; total[line]++ }
    }
    END {
        for (l = 1; l <= line; ++l) {
            printf "== %s: system calls per operation (%d operations)\n", name[l], ops[l]
            for (c in calls) if (count[l, c] > 0) printf "  %-16s %8.2f\n", c, count[l, c] / ops[l]
            printf "  %-16s %8.2f\n", "total", total[l] / ops[l]
        }
    }' "$work/ops" "$work/log"
