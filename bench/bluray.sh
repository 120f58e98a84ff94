#!/usr/bin/env bash
# A compilation larger than any DVD onto a virtual BD-R DL: 30 GB in six files
# of 5 GB (sparse sources with marks at their start, middle and end) burned by
# `korvath-cli burn --udf` with a progress line every second. Prints the wall
# time and the rate, checks every progress line (sectors never past the image,
# percentages rising to 100 and agreeing with the megabytes shown), the free
# blocks info reports before and after (capacity minus the session), and has
# xorriso report every file's size on the disc and read its marks back, and
# 7-Zip read one file whole from the Joliet and from the UDF tree. Exit status
# 1 on any disagreement.
#
#   bench/bluray.sh [WORK-FOLDER]   (default /tmp/korvath-bluray)
#
# The sources take no data blocks; the virtual disc's backing file is sparse
# too, so the run costs little disk space whatever the size.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-bluray}
bin=${BIN:-build/release/bin}
[ -x "$bin/korvath-cli" ] || scripts/build release --target korvath-cli >/dev/null
rm -rf "$work"
mkdir -p "$work/src" "$work/home"
export XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache"
export KORVATH_VRECORDERS="linux-devices off; none; V bd-r-dl"
k() { "$bin/korvath-cli" --drive V "$@"; }

files=6
size=$((5000 * 1000 * 1000))
for i in $(seq 1 $files); do
    f="$work/src/part$i.bin"
    truncate -s $size "$f"
    for at in 0 $((size / 2)) $((size - 16)); do
        printf 'part %d at %012d' "$i" "$at" | head -c 16 |
            dd of="$f" bs=1 seek="$at" conv=notrunc status=none
    done
done

free_before=$(k info --json | sed -n 's/.*"freeBlocks": \([0-9]*\).*/\1/p')
start=$(date +%s.%N)
k --progress-interval 1 burn --udf "$work/src" >"$work/burn.log" 2>&1 || {
    cat "$work/burn.log" >&2
    exit 1
}
end=$(date +%s.%N)
free_after=$(k info --json | sed -n 's/.*"freeBlocks": \([0-9]*\).*/\1/p')
sectors=$(sed -n 's/.*(\([0-9]*\) sectors).*/\1/p' "$work/burn.log" | head -1)
verdict=0
awk -v s="$start" -v e="$end" -v n="$sectors" 'BEGIN {
    printf "burned %d sectors (%.1f GB) in %.1f s: %.0f MB/s\n", n, n * 2048 / 1e9, e - s,
        n * 2048 / 1e6 / (e - s) }'

# Every progress line: "burning  W MB / T MB  P%": W never past T, T the image,
# P rising and within a point of W/T.
if ! awk -v n="$sectors" '
    /^burning / {
        w = $2 + 0; t = $5 + 0; p = $7; sub("%", "", p); p = p + 0
        lines++
        if (w > t + 0.05 || p + 0 < last || p > 100 || (t > 0 && (p - 100 * w / t > 1 || 100 * w / t - p > 1))) {
            print "wrong progress line: " $0; bad = 1
        }
        if (t - n * 2048 / 1e6 > 0.1 || n * 2048 / 1e6 - t > 0.1) { print "image size shown: " t; bad = 1 }
        last = p + 0
    }
    END {
        if (last != 100) { print "the last progress line is at " last "%"; bad = 1 }
        printf "%d progress lines checked\n", lines
        exit bad
    }' <(tr '\r' '\n' <"$work/burn.log"); then
    verdict=1
fi

used=$((free_before - free_after))
echo "free blocks: $free_before before, $free_after after ($used used; image $sectors sectors)"
if [ "$used" -lt "$sectors" ] || [ "$used" -gt $((sectors + 64)) ]; then
    echo "free blocks do not follow the image"
    verdict=1
fi

# xorriso's view of the disc: each file's size, and its marks read back.
disc="$work/home/data/korvath/v.img"
for i in $(seq 1 $files); do
    got=$(xorriso -abort_on FATAL -indev "$disc" -find /part$i.bin -exec lsdl 2>/dev/null |
        awk '{ print $5 }')
    [ "$got" = "$size" ] || { echo "part$i.bin: $got bytes on the disc"; verdict=1; }
    for at in 0 $((size / 2)) $((size - 16)); do
        want=$(printf 'part %d at %012d' "$i" "$at" | head -c 16)
        have=$(xorriso -abort_on FATAL -indev "$disc" -osirrox on \
            -extract_cut /part$i.bin "$at" 16 "$work/cut" >/dev/null 2>&1 && cat "$work/cut")
        rm -f "$work/cut"
        [ "$have" = "$want" ] || { echo "part$i.bin at $at: '$have'"; verdict=1; }
    done
done
# One file whole from each tree, streamed: the Joliet tree by 7-Zip's ISO
# reader (its ISO 9660 extents) and the UDF tree by its UDF reader.
for tree in iso udf; do
    7z x -t$tree -so "$disc" part1.bin 2>/dev/null | cmp - "$work/src/part1.bin" ||
        { echo "part1.bin from the $tree tree differs"; verdict=1; }
done
du -h "$disc" | awk '{ print "backing file on disk: " $1 }'
[ $verdict = 0 ] && echo ok
rm -rf "$work"
exit $verdict
