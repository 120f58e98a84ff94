#!/usr/bin/env bash
# Whole-process benchmark of writing image files (ISO 9660 + Joliet + UDF bridge)
# from two generated trees, page cache warm:
#   A: 1 GiB in 200 files
#   B: 50,000 files of 1-8 KiB in 3,000 folders
#
# Programs, run in turn (one round = each program once, `sync` before every run,
# outside the timing), RUNS rounds (default 5):
#   copy      the copy limit: every file of the tree concatenated by cat, which
#             copies inside the kernel
#   durable   the durable copy: the same, then `sync FILE` (its fsync), as
#             korvath-cli makes sure of its image before it renames it
#   loop      a user-space read/write loop of 64 KiB (copy_loop): the limit of
#             anything that streams the data through its own memory
#   cli       korvath-cli write-image --udf, as a user runs it (its image goes
#             to the disk with fsync before it is renamed into place)
#   cli-no-rr the same with --no-rock-ridge (bench/rockridge.sh compares the two)
#   driver    the engine alone (driver_write_image: no command line, no fsync)
#   driver-digest, driver-verify  the same with --digest, --verify (bench/digest.sh)
#   geniso    genisoimage -J -udf
#   xorriso   xorriso -as mkisofs -J
#   cli-base, driver-base  the same from the build in BASE (a folder of
#             programs built before a change), when BASE is set: before and
#             after alternate in one run, on the same machine load
#             (driver-digest-base, driver-verify-base: bench/digest.sh)
# For each program: median and best wall time, median CPU time (user + system),
# peak resident memory, and the ratios to the copy limit: of the medians, of
# the bests, and the median of the ratios within each round (the steadiest on a
# loaded machine); then the same ratios to the durable copy, on a line of
# their own. The load average is printed with every tree. CPUS=13,14 runs
# every program on those cores alone (taskset), the copies too.
# Then tree A burned onto a virtual DVD+R against writing its image (driver).
#
#   bench/pipeline.sh [WORK-FOLDER]   (default /tmp/korvath-bench; needs ~5 GB)
#   RUNS=5 PROGRAMS="copy durable loop cli driver geniso xorriso" TREES="A B" BURN=1 CPUS=
#   BASE=FOLDER (adds cli-base and driver-base to the programs)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/korvath-bench}
bin=${BIN:-build/release/bin}
runs=${RUNS:-5}
programs=${PROGRAMS:-copy durable loop cli driver geniso xorriso}
# The ratios are to the copy limit and to the durable copy: both always run.
for p in durable copy; do [[ " $programs " == *" $p "* ]] || programs="$p $programs"; done
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")
base=${BASE:-}
[ -z "$base" ] || programs="$programs cli-base driver-base"
trees=${TREES:-A B}
for t in korvath-cli driver_write_image copy_loop; do
    [ -x "$bin/$t" ] || scripts/build release --target "$t" >/dev/null
done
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

# The command line of program $1 for tree folder $2 writing $3.
command_of() {
    local src=$2 out=$3
    case $1 in
        copy) echo "find '$src' -type f ! -name .done -print0 | sort -z | xargs -0 cat > '$out'" ;;
        durable) echo "$(command_of copy "$src" "$out") && sync '$out'" ;;
        loop) echo "'$bin/copy_loop' '$src' '$out'" ;;
        cli) echo "'$bin/korvath-cli' -q write-image --udf --label BENCH '$out' '$src'" ;;
        cli-no-rr) echo "'$bin/korvath-cli' -q write-image --udf --no-rock-ridge --label BENCH '$out' '$src'" ;;
        driver) echo "'$bin/driver_write_image' '$out' '$src'" ;;
        driver-digest) echo "'$bin/driver_write_image' --digest '$out' '$src'" ;;
        driver-verify) echo "'$bin/driver_write_image' --verify '$out' '$src'" ;;
        cli-base) echo "'$base/korvath-cli' -q write-image --udf --label BENCH '$out' '$src'" ;;
        driver-base) echo "'$base/driver_write_image' '$out' '$src'" ;;
        driver-digest-base) echo "'$base/driver_write_image' --digest '$out' '$src'" ;;
        driver-verify-base) echo "'$base/driver_write_image' --verify '$out' '$src'" ;;
        geniso) echo "genisoimage -quiet -J -udf -o '$out' '$src'" ;;
        xorriso) echo "xorriso -as mkisofs -quiet -J -o '$out' '$src'" ;;
        *) echo "unknown program $1" >&2; exit 2 ;;
    esac
}

# Runs program $1 once on tree folder $2 and appends "wall cpu peak-KiB" to
# $work/times-$1. Dirty pages of earlier runs are written out first (sync), so
# that no run is throttled by the write-back of the one before it.
run_once() {
    local out="$work/out.img"
    rm -f "$out"
    sync
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "${pin[@]}" bash -c "$(command_of "$1" "$2" "$out")" \
        >/dev/null 2>"$work/err" || { echo "$1 failed:" >&2; cat "$work/err" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time" >> "$work/times-$1"
    rm -f "$out"
}

. bench/stats.sh
column_of() { awk -v c="$2" '{ print $c }' "$work/times-$1"; }

make_trees
for tree in $trees; do
    src="$work/$tree"
    # Warm the page cache.
    find "$src" -type f -print0 | xargs -0 cat > /dev/null
    for p in $programs; do rm -f "$work/times-$p"; done
    load0=$(cut -d' ' -f1-3 /proc/loadavg)
    for _ in $(seq 1 "$runs"); do
        for p in $programs; do run_once "$p" "$src"; done
    done
    load1=$(cut -d' ' -f1-3 /proc/loadavg)
    echo "tree $tree, $runs rounds, load average $load0 before, $load1 after"
    # Ratios of program $1 to reference $2: of the medians, of the bests, and
    # the median of the ratios within each round.
    ratios() {
        local refMedian refBest perRound
        refMedian=$(column_of "$2" 1 | median)
        refBest=$(column_of "$2" 1 | sort -g | head -1)
        perRound=$(paste -d' ' "$work/times-$1" "$work/times-$2" | awk '{ print $1 / $4 }' | median)
        printf '%5.2f median, %5.2f best, %5.2f per round' \
            "$(awk -v a="$(column_of "$1" 1 | median)" -v b="$refMedian" 'BEGIN { print a / b }')" \
            "$(awk -v a="$(column_of "$1" 1 | sort -g | head -1)" -v b="$refBest" 'BEGIN { print a / b }')" \
            "$perRound"
    }
    for p in $programs; do
        wall=$(column_of "$p" 1 | median)
        best=$(column_of "$p" 1 | sort -g | head -1)
        cpu=$(column_of "$p" 2 | median)
        peak=$(column_of "$p" 3 | sort -g | tail -1)
        printf '  %-11s wall %6.2f s (best %5.2f) cpu %6.2f s peak %4d MiB | x copy:    %s\n' \
            "$p" "$wall" "$best" "$cpu" $((peak / 1024)) "$(ratios "$p" copy)"
        printf '  %-11s %52s | x durable: %s\n' "" "" "$(ratios "$p" durable)"
    done
done

[ "${BURN:-1}" = 1 ] || exit 0
# Burning tree A onto a virtual DVD+R (a fresh blank disc each run) against
# writing the same image file, alternating.
disc="$work/vdisc.img"
export KORVATH_VRECORDERS="V dvd+r $disc;linux-devices off"
rm -f "$work/times-burn" "$work/times-image"
for _ in $(seq 1 3); do
    rm -f "$disc" "$disc.state"
    sync
    /usr/bin/time -f '%e' -o "$work/time" "$bin/driver_write_image" --burn V "$work/A" >/dev/null 2>&1
    cat "$work/time" >> "$work/times-burn"
    rm -f "$disc" "$disc.state" "$work/out-A.iso"
    sync
    /usr/bin/time -f '%e' -o "$work/time" "$bin/driver_write_image" "$work/out-A.iso" "$work/A" >/dev/null 2>&1
    cat "$work/time" >> "$work/times-image"
    rm -f "$work/out-A.iso"
done
burned=$(median < "$work/times-burn")
image=$(median < "$work/times-image")
printf 'tree A onto a virtual DVD+R: %.2f s | image file %.2f s (%.2fx), medians of 3\n' \
    "$burned" "$image" "$(awk -v a="$burned" -v b="$image" 'BEGIN { print a / b }')"
