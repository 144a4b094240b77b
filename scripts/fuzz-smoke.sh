#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target briefly on its seed corpus, so
# a parser that crashes, leaks or trips a sanitizer on a near-seed input fails CI.
# The corpus is copied, so the runs never change the one in git.
#   scripts/fuzz-smoke.sh [RUNS [SECONDS]]
# runs each target for RUNS executions (20000) or SECONDS (60), whichever ends first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
seconds=${2:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# target corpus-folder [dictionary]
targets=(
    "fuzz_tree_file tree tree.dict"
    "fuzz_frame_splitter frames frames.dict"
    "fuzz_records records"
    "fuzz_icon_file icon"
    "fuzz_help_file help help.dict"
    "fuzz_session_requests session session.dict"
    "fuzz_json_import import import.dict"
    "fuzz_remote_replies remote remote.dict"
    "fuzz_icon_browser icons"
    "fuzz_history_undo history"
)

# The targets' scratch files and databases go there too.
export TMPDIR="$work"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0
for t in "${targets[@]}"; do
    read -r name corpus dict <<<"$t"
    mkdir -p "$work/$name"
    cp fuzz/corpus/"$corpus"/* "$work/$name/"
    args=(-runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$work/$name-")
    [ -n "${dict:-}" ] && args+=(-dict=fuzz/"$dict")
    echo "-- $name"
    if ! "$bin/$name" "${args[@]}" "$work/$name" >"$work/$name.log" 2>&1; then
        tail -40 "$work/$name.log"
        for a in "$work/$name"-*; do
            [ -e "$a" ] && { echo "input:"; od -c "$a" | head -20; }
        done
        echo "$name failed" >&2
        exit 1
    fi
    grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$work/$name.log" | tr '\n' ' '
    echo
done
