#!/usr/bin/env bash
# Whole-process benchmark of writing image files (ISO 9660 + Joliet + UDF bridge)
# from two generated trees, page cache warm:
#   A: 1 GiB in 200 files
#   B: 50,000 files of 1-8 KiB in 3,000 folders
# Prints, for each tree, the time of the copy limit (all files concatenated
# into one file with cat, which copies inside the kernel; and with a user-space
# read/write loop of 64 KiB, the limit of anything that streams the data through
# its own memory), of Korvath, of genisoimage -J -udf and of xorriso -as mkisofs
# -J, one run each, with ratios to the copy limit, and Korvath's peak memory;
# then the time of burning tree A onto a virtual DVD+R beside writing its image.
#
#   bench/pipeline.sh [WORK-FOLDER]   (default /tmp/korvath-bench; needs ~5 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-bench}
driver=${DRIVER:-build/release/bin/driver_write_image}
[ -x "$driver" ] || scripts/build release --target driver_write_image >/dev/null
loop=$(dirname "$driver")/copy_loop
[ -x "$loop" ] || scripts/build release --target copy_loop >/dev/null
# No drives: the image runs must not look at the machine's recorders.
export KORVATH_VRECORDERS="none;linux-devices off"
mkdir -p "$work"

make_trees() {
    if [ ! -f "$work/A/.done" ]; then
        rm -rf "$work/A"; mkdir -p "$work/A"
        for i in $(seq 1 200); do
            head -c $((1073741824 / 200)) /dev/urandom > "$work/A/file$i.bin"
        done
        touch "$work/A/.done"
    fi
    if [ ! -f "$work/B/.done" ]; then
        rm -rf "$work/B"; mkdir -p "$work/B"
        python3 - "$work/B" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
folders = []
for top in range(100):
    t = os.path.join(root, f"folder {top}")
    os.makedirs(t)
    folders.append(t)
    for sub in range(29):
        s = os.path.join(t, f"sub{sub}")
        os.makedirs(s)
        folders.append(s)
blob = os.urandom(8192)
for i in range(50000):
    size = random.randint(1024, 8192)
    with open(os.path.join(folders[i % 3000], f"document_{i}.txt"), "wb") as f:
        f.write(blob[:size])
PY
        touch "$work/B/.done"
    fi
}

# Runs "$@" three times and prints the best wall time in seconds. Dirty pages
# of earlier runs are written out first (sync), so that no run is throttled by
# the write-back of the one before it.
seconds() {
    local best="" t0 t1 t
    for _ in 1 2 3; do
        sync
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s.%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
        best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b) ? a : b }')
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }

peak_kib() {  # peak resident memory of "$@" in KiB
    # GNU time: the peak of a child started from a larger process (Python, say)
    # would count that process's memory at the fork.
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
    cat "$work/peak"
}

copy_limit() { find "$1" -type f ! -name .done -print0 | sort -z | xargs -0 cat > "$2"; }

make_trees
for tree in A B; do
    src="$work/$tree"
    out="$work/out-$tree.iso"
    # Warm the page cache.
    find "$src" -type f -print0 | xargs -0 cat > /dev/null
    copy=$(seconds copy_limit "$src" "$work/copy-$tree.bin"); rm -f "$work/copy-$tree.bin"
    userCopy=$(seconds "$loop" "$src" "$work/copy-$tree.bin"); rm -f "$work/copy-$tree.bin"
    ours=$(seconds "$driver" "$out" "$src"); rm -f "$out"
    mem=$(peak_kib "$driver" "$out" "$src"); rm -f "$out"
    geniso=$(seconds genisoimage -quiet -J -udf -o "$out" "$src"); rm -f "$out"
    xorr=$(seconds xorriso -as mkisofs -quiet -J -o "$out" "$src"); rm -f "$out"
    printf 'tree %s: user-space copy %.2f s | ' "$tree" "$userCopy"
    printf 'cat copy %.2f s | korvath %.2f s (%.2fx cat, %.2fx user-space, peak %d MiB) | genisoimage %.2f s (%.2fx) | xorriso %.2f s (%.2fx)\n' \
        "$copy" "$ours" "$(ratio "$ours" "$copy")" "$(ratio "$ours" "$userCopy")" $((mem / 1024)) \
        "$geniso" "$(ratio "$geniso" "$copy")" "$xorr" "$(ratio "$xorr" "$copy")"
done

# Burning tree A onto a virtual DVD+R (a fresh blank disc each run) against
# writing the same image file.
disc="$work/vdisc.img"
rm -f "$disc" "$disc.state"
export KORVATH_VRECORDERS="V dvd+r $disc;linux-devices off"
image=$(seconds "$driver" "$work/out-A.iso" "$work/A"); rm -f "$work/out-A.iso"
burn_blank() { rm -f "$disc" "$disc.state"; "$driver" --burn V "$work/A"; }
burned=$(seconds burn_blank); rm -f "$disc" "$disc.state"
printf 'tree A onto a virtual DVD+R: %.2f s | image file %.2f s (%.2fx)\n' "$burned" "$image" "$(ratio "$burned" "$image")"
