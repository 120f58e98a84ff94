#!/usr/bin/env bash
# What the image's digests (MD5 and SHA-256, made while the image is produced)
# cost when writing image files of trees A and B (see pipeline.sh, which makes
# them), page cache warm:
#   plain    driver_write_image: no digests (large files copied by the kernel)
#   digest   driver_write_image --digest
#   verify   driver_write_image --verify (the digests, a sum of every sector,
#            and the image read back from its disk), when VERIFY=1
# RUNS rounds (default 5), the programs alternating within each round, `sync`
# before every run. For each: median and best wall time, median CPU time (user
# + system), and the median over the rounds of the ratio to `plain`.
#
#   bench/digest.sh [WORK-FOLDER]   (default /tmp/korvath-bench; the trees of pipeline.sh)
#   RUNS=5 TREES="A B" VERIFY=0
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-bench}
bin=${BIN:-build/release/bin}
runs=${RUNS:-5}
trees=${TREES:-A B}
programs="plain digest"
[ "${VERIFY:-0}" = 1 ] && programs="$programs verify"
[ -x "$bin/driver_write_image" ] || scripts/build release --target driver_write_image >/dev/null
export KORVATH_VRECORDERS="none;linux-devices off"
for tree in $trees; do
    [ -f "$work/$tree/.done" ] || {
        echo "tree $tree is missing: run bench/pipeline.sh $work once (PROGRAMS=copy RUNS=1 BURN=0)" >&2
        exit 1
    }
done

run_once() {
    local out="$work/digest-out.img" flag=""
    case $1 in digest) flag=--digest ;; verify) flag=--verify ;; esac
    rm -f "$out"
    sync
    /usr/bin/time -f '%e %U %S' -o "$work/digest-time" \
        "$bin/driver_write_image" $flag "$out" "$2" >"$work/digest-err" 2>&1 ||
        { echo "$1 failed:" >&2; cat "$work/digest-err" >&2; exit 1; }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/digest-time" >> "$work/digest-times-$1"
    rm -f "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v c="$2" '{ print $c }' "$work/digest-times-$1"; }

for tree in $trees; do
    src="$work/$tree"
    find "$src" -type f -print0 | xargs -0 cat > /dev/null
    for p in $programs; do rm -f "$work/digest-times-$p"; done
    load0=$(cut -d' ' -f1-3 /proc/loadavg)
    for _ in $(seq 1 "$runs"); do
        for p in $programs; do run_once "$p" "$src"; done
    done
    load1=$(cut -d' ' -f1-3 /proc/loadavg)
    echo "tree $tree, $runs rounds, load average $load0 before, $load1 after"
    for p in $programs; do
        perRound=$(paste -d' ' "$work/digest-times-$p" "$work/digest-times-plain" |
            awk '{ print $1 / $3 }' | median)
        printf '  %-7s wall %6.2f s (best %5.2f) cpu %6.2f s | x plain: %5.2f per round\n' "$p" \
            "$(column_of "$p" 1 | median)" "$(column_of "$p" 1 | sort -g | head -1)" \
            "$(column_of "$p" 2 | median)" "$perRound"
    done
done
