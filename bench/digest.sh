#!/usr/bin/env bash
# What the image's digests (MD5 and SHA-256, made while the image is produced)
# cost when writing image files of trees A and B of bench/pipeline.sh, page
# cache warm, the programs alternating within each round (RUNS rounds, default
# 5), sync before every run:
#   driver         driver_write_image: no digests (large files copied by the kernel)
#   driver-digest  driver_write_image --digest
#   driver-verify  driver_write_image --verify (the digests, a sum of every
#                  sector, and the image read back from its disk), when VERIFY=1
# With BASE=FOLDER (programs built before a change) the same runs of its
# driver_write_image alternate with them in every round (driver-digest-base,
# driver-verify-base; pipeline.sh adds its cli-base and driver-base), and each
# is compared with its counterpart of this build.
# Prints pipeline.sh's lines for each, then each against `driver`: the ratio of
# the medians and the median of the ratios within each round. The target is at
# most 1.05.
#
#   bench/digest.sh [WORK-FOLDER]   (default /tmp/korvath-bench)
#   RUNS=5 TREES="A B" VERIFY=0 BASE=
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-bench}
. bench/stats.sh
checked="driver-digest"
[ "${VERIFY:-0}" = 1 ] && checked="$checked driver-verify"
based=""
[ -z "${BASE:-}" ] || for p in $checked; do based="$based $p-base"; done
for tree in ${TREES:-A B}; do
    RUNS=${RUNS:-5} PROGRAMS="copy driver $checked$based" TREES="$tree" BURN=0 \
        bench/pipeline.sh "$work"
    for p in $checked$based; do compare_programs "tree $tree, $p against driver" "$p" driver; done
    for p in $based; do
        compare_programs "tree $tree, ${p%-base} against $p" "${p%-base}" "$p"
    done
done
