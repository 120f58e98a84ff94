#!/usr/bin/env bash
# What Rock Ridge costs: korvath-cli write-image --udf on trees A and B of
# bench/pipeline.sh with Rock Ridge (the command line's default) and with
# --no-rock-ridge, alternating within each round (RUNS rounds, default 7), page
# cache warm, sync before every run. Prints pipeline.sh's lines for both, then
# the time with Rock Ridge against the time without: the ratio of the medians
# and the median of the ratios within each round. The target is at most 1.05.
#
#   bench/rockridge.sh [WORK-FOLDER]   (default /tmp/korvath-bench)
#   RUNS=7 TREES="A B"
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-bench}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for tree in ${TREES:-A B}; do
    RUNS=${RUNS:-7} PROGRAMS="copy cli-no-rr cli" TREES="$tree" BURN=0 bench/pipeline.sh "$work"
    with=$(awk '{ print $1 }' "$work/times-cli" | median)
    without=$(awk '{ print $1 }' "$work/times-cli-no-rr" | median)
    perRound=$(paste -d' ' "$work/times-cli" "$work/times-cli-no-rr" | awk '{ print $1 / $4 }' | median)
    cpuWith=$(awk '{ print $2 }' "$work/times-cli" | median)
    cpuWithout=$(awk '{ print $2 }' "$work/times-cli-no-rr" | median)
    printf 'tree %s: Rock Ridge %.3f s, without %.3f s: x%.3f of the medians, x%.3f per round; CPU %.2f s against %.2f s\n' \
        "$tree" "$with" "$without" "$(awk -v a="$with" -v b="$without" 'BEGIN { print a / b }')" \
        "$perRound" "$cpuWith" "$cpuWithout"
done
