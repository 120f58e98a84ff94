#!/usr/bin/env bash
# How writing an image scales with the number of files: trees of 100,000,
# 300,000 and 1,000,000 small files (sparse, 0-1024 bytes, 20 to a folder),
# written by `korvath-cli write-image --udf` and by the user-space copy limit
# (bench/copy_loop: every file read and appended to one file through a 64 KiB
# buffer), one run each, page cache warm. Prints wall and CPU time, the time
# per file and the peak resident memory of both, the ratio of their wall
# times, Korvath's memory per file beyond its 32 MiB ring, whether Korvath's
# time per file stays within 20% from the smallest tree to the largest, and
# then has
# the largest image read by xorriso, 7z and udfinfo and the 300,000-file image
# by pycdlib (see below), which must count every file and folder. Exit status
# 1 when the time per file is not flat or a reader disagrees.
#
#   bench/scale.sh [WORK-FOLDER]   (default /tmp/korvath-scale)
#   CPUS=13,14 runs both on those cores alone (taskset); BASE=FOLDER also runs
#   the korvath-cli of an earlier build in FOLDER on each tree, after this one
#   (its line is marked "base"); READERS=0 skips the readers' judgement.
#
# The trees nest, so that only the largest is made: the 1,000,000-file tree
# holds the 300,000-file tree, which holds the 100,000-file tree. They take
# about 1.06 million inodes and no data blocks, and stay in WORK-FOLDER for the
# next run (remove it when done). Each image is deleted once measured, the
# largest (about 4.3 GB) after the readers have judged it.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-scale}
bin=${BIN:-build/release/bin}
for target in korvath-cli copy_loop; do
    [ -x "$bin/$target" ] || scripts/build release --target "$target" >/dev/null
done
# No drives: writing an image file must not look at the machine's recorders.
export KORVATH_VRECORDERS="none;linux-devices off"
mkdir -p "$work"

# Ten groups of 100,000 files: 50 folders of 100 folders of 20 files each.
# Group 0 is the small tree, groups 0-2 the middle one, all ten the large one.
make_trees() {
    [ -f "$work/.done" ] && return
    rm -rf "$work/tree"
    echo "making the trees in $work/tree ..." >&2
    python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
# Where each group goes: the small tree inside the middle one inside the large.
homes = {0: "large/middle/small", 1: "large/middle", 2: "large/middle"}
n = 0
for g in range(10):
    home = os.path.join(root, homes.get(g, "large"))
    for top in range(50):
        for sub in range(100):
            folder = os.path.join(home, f"g{g}_album_{top:02d}", f"roll_{sub:03d}")
            os.makedirs(folder)
            for f in range(20):
                with open(os.path.join(folder, f"photo_{n:07d}.jpg"), "wb") as out:
                    out.truncate(n * 7919 % 1025)
                n += 1
PY
    touch "$work/.done"
}

pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")
# Runs "$@" once after writing out dirty pages; prints "wall user+sys peak-KiB".
measure() {
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${pin[@]}" "$@" >/dev/null 2>"$work/stderr" ||
        { cat "$work/stderr" >&2; return 1; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

make_trees
declare -A files folders
tree() { case $1 in small) echo "$work/tree/large/middle/small" ;; middle) echo "$work/tree/large/middle" ;; large) echo "$work/tree/large" ;; esac; }

printf '%-8s %9s %8s | %-36s | %-36s | %-6s | %s\n' tree files folders \
    "korvath: wall, cpu, per file, peak" "copy limit: wall, cpu, per file, peak" ratio \
    "bytes per file beyond the ring"
per_file=() cpu_per_file=()
# One line: tree $1, program label $2, then the korvath and copy figures.
line() {
    local n=${files[$1]}
    printf '%-8s %9d %8d | %6.2f s %6.2f s %6.1f us %6d MiB | %6.2f s %6.2f s %6.1f us %6d MiB | %.2fx  | %d%s\n' \
        "$1" "$n" "${folders[$1]}" "$3" "$4" "$(awk -v w="$3" -v n="$n" 'BEGIN { print w * 1e6 / n }')" \
        $(($5 / 1024)) "$6" "$7" "$(awk -v w="$6" -v n="$n" 'BEGIN { print w * 1e6 / n }')" $(($8 / 1024)) \
        "$(awk -v a="$3" -v b="$6" 'BEGIN { print a / b }')" \
        "$(awk -v m="$5" -v n="$n" 'BEGIN { printf "%d", (m - 32768) * 1024 / n }')" "$2"
}
for t in small middle large; do
    src=$(tree "$t")
    find "$src" -type f -print0 | xargs -0 cat >/dev/null  # warm the page cache
    files[$t]=$(find "$src" -type f | wc -l)
    folders[$t]=$(find "$src" -mindepth 1 -type d | wc -l)
    read -r cw cc cm < <(measure "$bin/copy_loop" "$src" "$work/copy.bin")
    rm -f "$work/copy.bin"
    read -r kw kc km < <(measure "$bin/korvath-cli" write-image --udf "$work/$t.iso" "$src")
    n=${files[$t]}
    per_file+=("$(awk -v w="$kw" -v n="$n" 'BEGIN { printf "%.1f", w * 1e6 / n }')")
    cpu_per_file+=("$(awk -v c="$kc" -v n="$n" 'BEGIN { printf "%.2f", c * 1e6 / n }')")
    line "$t" "" "$kw" "$kc" "$km" "$cw" "$cc" "$cm"
    [ "$t" = large ] || rm -f "$work/$t.iso"
    if [ -n "${BASE:-}" ]; then
        read -r bw bc bm < <(measure "$BASE/korvath-cli" write-image --udf "$work/base.iso" "$src")
        rm -f "$work/base.iso"
        line "$t" "  base" "$bw" "$bc" "$bm" "$cw" "$cc" "$cm"
    fi
done
verdict=0
flat=$(awk -v a="${per_file[0]}" -v b="${per_file[2]}" -v c="${cpu_per_file[0]}" -v d="${cpu_per_file[2]}" 'BEGIN {
    r = b / a
    printf "time per file, largest tree against smallest: %.2fx wall, %.2fx CPU (%s)\n", r, d / c,
        (r <= 1.2 && r >= 1 / 1.2) ? "flat within 20%" : "NOT within 20%" }')
echo "$flat"
[[ $flat == *NOT* ]] && verdict=1
if [ "${READERS:-1}" = 0 ]; then
    rm -f "$work/large.iso" "$work/time" "$work/stderr"
    exit $verdict
fi

# The largest image, read by three readers that must each count every file
# and every folder (the root not counted).
image="$work/large.iso"
want_files=${files[large]} want_folders=${folders[large]}
judge() {  # reader, tree, files, folders
    if [ "$3" = "$want_files" ] && [ "$4" = "$want_folders" ]; then
        printf '%-8s %-7s %8s files %6s folders  ok\n' "$1" "$2" "$3" "$4"
    else
        printf '%-8s %-7s %8s files %6s folders  WRONG (want %s and %s)\n' "$1" "$2" "$3" "$4" \
            "$want_files" "$want_folders"
        verdict=1
    fi
}
# pycdlib holds every tree in Python objects: 7.4 GiB and 10 minutes for the
# 300,000-file image, so some 25 GiB for the largest, more than the project's
# machine has to spare. It judges the 300,000-file image unless PYCDLIB_TREE=large
# asks for the largest; its memory is capped (PYCDLIB_KIB, default 16 GiB) so
# that it cannot starve a shared machine, and a reader that gives no answer is
# a failure.
pyc_tree=${PYCDLIB_TREE:-middle}
pyc_image=$image
if [ "$pyc_tree" != large ]; then
    pyc_image="$work/$pyc_tree.iso"
    "$bin/korvath-cli" write-image --udf "$pyc_image" "$(tree "$pyc_tree")" >/dev/null 2>&1
fi
pyc_answers=0
while read -r kind nf nd; do
    if [ "$pyc_tree" = large ]; then
        judge pycdlib "$kind" "$nf" "$nd"
    else
        want_files=${files[$pyc_tree]} want_folders=${folders[$pyc_tree]} judge "pycdlib ($pyc_tree)" "$kind" "$nf" "$nd"
    fi
    pyc_answers=$((pyc_answers + 1))
done < <(
    ulimit -v "${PYCDLIB_KIB:-16777216}"
    /usr/bin/python3 - "$pyc_image" <<'PY'
import sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
for kind in ("iso_path", "joliet_path", "udf_path"):
    nf = nd = 0
    for _, dirs, names in iso.walk(**{kind: "/"}):
        nd += len(dirs)
        nf += len(names)
    print(kind.split("_")[0], nf, nd, flush=True)
iso.close()
PY
)
if [ "$pyc_answers" != 3 ]; then
    echo "pycdlib  judged $pyc_answers of the 3 trees (out of memory or time?)  FAILED"
    verdict=1
fi
[ "$pyc_image" = "$image" ] || rm -f "$pyc_image"
for joliet in off on; do
    nf=$(xorriso -abort_on FATAL -rockridge off -joliet "$joliet" -indev "$image" \
        -find / -type f 2>/dev/null | grep -c "^'/")
    nd=$(xorriso -abort_on FATAL -rockridge off -joliet "$joliet" -indev "$image" \
        -find / -type d 2>/dev/null | grep -c "^'/[^']")
    judge xorriso "$([ $joliet = on ] && echo joliet || echo iso)" "$nf" "$nd"
done
# udfinfo reads the counts the integrity descriptor records; 7z walks the UDF
# tree itself (about 4 minutes and 3.7 GB for the largest image).
read -r nf nd < <(7z l -tudf "$image" | sed -n 's/.* \([0-9]*\) files, \([0-9]*\) folders$/\1 \2/p' | tail -1)
judge 7z udf "${nf:-none}" "${nd:-none}"
info=$(udfinfo "$image")
judge udfinfo udf "$(sed -n 's/^numfiles=//p' <<<"$info")" \
    "$(($(sed -n 's/^numdirs=//p' <<<"$info") - 1))"
rm -f "$image" "$work/time" "$work/stderr"
exit $verdict
