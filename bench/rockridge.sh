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
. bench/stats.sh
for tree in ${TREES:-A B}; do
    RUNS=${RUNS:-7} PROGRAMS="copy cli-no-rr cli" TREES="$tree" BURN=0 bench/pipeline.sh "$work"
    compare_programs "tree $tree, Rock Ridge against without" cli cli-no-rr
done
