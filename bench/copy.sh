#!/usr/bin/env bash
# What a copy on the fly costs against a copy through an image file: a disc of
# SIZE_MB megabytes of random data (default 1000, non-sparse, so that the
# source's reads cost what they cost) burned onto a virtual DVD+R V:, then
# copied onto a blank virtual DVD+R W: both ways, alternating within each of
# RUNS rounds (default 3), each with --digest; the two copies' MD5 must be the
# same. Prints the wall time of each copy and the medians.
#
#   bench/copy.sh [WORK-FOLDER]   (default /tmp/korvath-bench-copy)
#   RUNS=3 SIZE_MB=1000
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/stats.sh
work=${1:-/tmp/korvath-bench-copy}
cli=$PWD/build/release/bin/korvath-cli
rm -rf "$work"
mkdir -p "$work/home" "$work/src" "$work/tmp"
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export XDG_CACHE_HOME=$work/home/cache TMPDIR=$work/tmp
export KORVATH_VRECORDERS="linux-devices off; none; V dvd+r; W dvd+r"
head -c "$((${SIZE_MB:-1000} * 1000000))" /dev/urandom > "$work/src/data.bin"
"$cli" -q --drive V burn "$work/src"
rm -f "$work/src/data.bin"

: > "$work/times-image"
: > "$work/times-fly"
for round in $(seq "${RUNS:-3}"); do
    for way in image fly; do
        "$cli" -q --drive W vdisc replace dvd+r > /dev/null
        sync
        option=()
        [ "$way" = fly ] && option=(--on-the-fly)
        start=$(date +%s.%N)
        "$cli" -q --drive V copy --to W --digest "${option[@]}" > "$work/out-$way"
        end=$(date +%s.%N)
        awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >> "$work/times-$way"
        echo "round $round, $way: $(tail -1 "$work/times-$way") s"
    done
    [ "$(grep md5 "$work/out-image")" = "$(grep md5 "$work/out-fly")" ] ||
        { echo "the copies differ" >&2; exit 1; }
done
echo "through an image file: $(median < "$work/times-image") s (median)"
echo "on the fly:            $(median < "$work/times-fly") s (median)"
