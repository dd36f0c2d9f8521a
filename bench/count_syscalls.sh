#!/usr/bin/env bash
# Counts the system calls of one table open and close: the engine's (the
# table opened shared through its database and closed by its last user)
# beside SQLite's (open, schema loaded by preparing a statement, close).
# Runs table_manager_bench under strace -c with 0 and with 100 opens and
# closes and prints the difference per open and close, by call.
# Usage: bench/count_syscalls.sh [build-bench/bin/table_manager_bench]
# Needs strace (a benchmark-only tool; the tests do not use it).
set -euo pipefail
bench=${1:-build-bench/bin/table_manager_bench}
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # name times -> "syscall calls" lines
    VORKEL_COUNT_CALLS=1 strace -f -c -U name,calls -o "$work/out" "$bench" \
        --benchmark_filter="^CountCalls_OpenClose_$1/$2/" >/dev/null 2>&1
    awk 'NR>2 && $1 !~ /^-/ && $1 != "total" && NF==2 {print $1, $2}' "$work/out"
}

for side in Vorkel SQLite; do
    count "$side" 0 >"$work/base"
    count "$side" 100 >"$work/runs"
    echo "== $side: system calls per open and close"
    awk 'NR==FNR {base[$1]=$2; next} {d=($2-base[$1])/100; if (d>0) {printf "  %-16s %6.2f\n", $1, d; total+=d}}
         END {printf "  %-16s %6.2f\n", "total", total}' "$work/base" "$work/runs" | sort -k2 -rn
done
echo "== path stats per open and close (engine), by path"
VORKEL_COUNT_CALLS=1 strace -f -e trace=newfstatat,stat,lstat,statx -o "$work/paths" "$bench" \
    --benchmark_filter='^CountCalls_OpenClose_Vorkel/100/' >/dev/null 2>&1
grep -o '"[^"]*\.\(dat\|idx\|blb\)"' "$work/paths" | sort | uniq -c | awk '{printf "  %-50s %6.2f\n", $2, $1/100}'
