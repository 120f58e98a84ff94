# Helpers of the guest scenarios (busybox sh). A scenario is a file of
# tests/guest/GROUP/ run with these defined; it fails at the first command
# that fails (set -e) or through fail, and passes when it comes to its end.
set -e
trace() { echo "+ $*" >&2; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs korvath-cli with no in-process virtual recorder: the drives it sees are
# the kernel's.
kcli() {
    trace korvath-cli "$@"
    KORVATH_VRECORDERS=none korvath-cli --progress-interval 30 "$@"
}

# Runs a command that must fail; its messages go to $REFUSAL.
refused() {
    trace "refused:" "$@"
    if "$@" >/tmp/refusal 2>&1; then
        cat /tmp/refusal >&2
        fail "$* succeeded"
    fi
    REFUSAL=$(cat /tmp/refusal)
    echo "$REFUSAL" >&2
}

# Waits (at most a minute) until file $2 holds a line matching the extended
# regular expression $1.
wait_for() {
    n=0
    while ! grep -Eq "$1" "$2" 2>/dev/null && [ $n -lt 600 ]; do
        sleep 0.1
        n=$((n + 1))
    done
}

# A source tree of a few files and folders: names in mixed case with blanks
# and non-ASCII letters, sizes from 0 bytes to a few hundred KiB. $2 seeds
# the contents so that two trees differ.
make_tree() {
    mkdir -p "$1/Sub Folder/deeper" "$1/empty"
    seed=${2:-1}
    printf '' >"$1/empty file $seed.txt"
    echo "hello $seed" >"$1/Hello $seed.txt"
    printf 'Gr\303\274\303\237e %s\n' "$seed" >"$1/Gr$(printf '\303\274')n $seed.txt"
    dd if=/dev/urandom of="$1/Sub Folder/random $seed.bin" bs=1k count=$((100 + seed * 37)) 2>/dev/null
    dd if=/dev/urandom of="$1/Sub Folder/deeper/odd size $seed.dat" bs=1 count=$((3000 + seed)) 2>/dev/null
    i=0
    while [ $i -lt 20 ]; do
        echo "file $i of tree $seed" >"$1/Sub Folder/deeper/n$i-$seed.txt"
        i=$((i + 1))
    done
}

# A new virtual disc of KIND on recorder ${2:-V}, served to the kernel:
# $SR and $SG are its devices.
# $3: the recorder's fault options ("mediumerror=900 ..."). The disc lies in
# the shared folder, so that the host's readers judge it after the guest.
serve() {
    L=${2:-V}
    KIND=$1
    DISC=/work/discs/$SCENARIO.$L.img
    mkdir -p /work/discs
    rm -f "$DISC" "$DISC.state"
    export KORVATH_VRECORDERS="$L $1 $DISC${3:+ $3}"
    korvath-vdisc --drive "$L" create "$1" >/dev/null
    start_serving "$L"
}

# Serves the disc that recorder $1 holds.
start_serving() {
    L=$1
    rm -f "/tmp/serve.$L.log"
    korvath-vdisc serve "$L" >"/tmp/serve.$L.log" 2>&1 &
    SERVE_PID=$!
    n=0
    while ! grep -q 'served as' "/tmp/serve.$L.log" 2>/dev/null; do
        n=$((n + 1))
        if [ $n -gt 300 ] || ! kill -0 $SERVE_PID 2>/dev/null; then
            cat "/tmp/serve.$L.log" >&2
            fail "korvath-vdisc serve $L did not come up"
        fi
        sleep 0.1
    done
    SR=$(sed -n 's/.* as \(\/dev\/sr[0-9]*\).*/\1/p' "/tmp/serve.$L.log")
    SG=$(sed -n 's/.* and \(\/dev\/sg[0-9]*\).*/\1/p' "/tmp/serve.$L.log")
    trace "served $L as $SR $SG"
    # The kernel opens the new drive once it is attached (udev's and sr's own
    # probing); let that pass before the scenario opens it exclusively.
    sleep 1
}

# Stops serving: the LUN goes, the disc state is saved.
unserve() {
    umount /mnt 2>/dev/null || true
    kill -TERM $SERVE_PID
    wait $SERVE_PID || fail "korvath-vdisc serve ended with status $?"
    trace "unserved $L; it said:"
    cat "/tmp/serve.$L.log" >&2
    # The host's readers judge the disc as it was left against the tree the
    # kernel's mount was last judged by.
    if [ -n "${LAST_TREE:-}" ]; then
        rm -rf "/work/results/$SCENARIO.$L.tree"
        cp -a "$LAST_TREE" "/work/results/$SCENARIO.$L.tree"
        echo "$DISC $KIND /work/results/$SCENARIO.$L.tree" >>"/work/results/$SCENARIO.host"
        LAST_TREE=
    fi
}

# Mounts the served disc as the kernel finds it (its last session, through
# sr's READ TOC) and compares it with the folder $1: every name and every
# byte both ways. $2: the file system (iso9660, udf), $3: mount options.
judge() {
    src=$1
    fs=${2:-iso9660}
    opts=${3:-}
    umount /mnt 2>/dev/null || true
    trace mount -t "$fs" -o "ro${opts:+,$opts}" "$SR" /mnt
    mount -t "$fs" -o "ro${opts:+,$opts}" "$SR" /mnt || {
        dmesg | tail -20 >&2
        fail "the kernel cannot mount $SR as $fs $opts"
    }
    same_tree "$src" /mnt || {
        umount /mnt
        fail "$SR as $fs ($opts) differs from $src"
    }
    umount /mnt
    LAST_TREE=$src
}

# True when folders $1 and $2 hold the same names and bytes.
same_tree() {
    (cd "$1" && find . | sort) >/tmp/names.a
    (cd "$2" && find . | sort) >/tmp/names.b
    if ! cmp -s /tmp/names.a /tmp/names.b; then
        diff /tmp/names.a /tmp/names.b >&2 || true
        return 1
    fi
    (cd "$1" && find . -type f) | while read -r f; do
        cmp "$1/$f" "$2/$f" >&2 || return 1
    done
}

# The union of folders: $3 gets $1's files, then $2's over them.
merge_trees() {
    rm -rf "$3"
    mkdir -p "$3"
    cp -a "$1/." "$3/"
    cp -a "$2/." "$3/"
}

# Korvath through the kernel on a served disc of KIND: a first session with a
# UDF bridge, two appended ones with --import-session (the second verified),
# each judged by the kernel's mount; an erase where the medium has one; a
# recording stopped with Ctrl-C, after which the earlier sessions still mount.
korvath_round() {
    kind=$1
    rm -rf /tmp/t1 /tmp/t2 /tmp/t3 /tmp/big
    make_tree /tmp/t1 1
    make_tree /tmp/t2 2
    make_tree /tmp/t3 3
    serve "$kind"
    # korvath-cli counts the one (empty) session of a formatted DVD-RAM as a
    # session already there, and asks for --new-session.
    first=
    [ "$kind" = dvd-ram ] && first=--new-session
    kcli --drive "$SR" burn $first --udf --label FIRST /tmp/t1/
    judge /tmp/t1 iso9660
    judge /tmp/t1 iso9660 norock
    judge /tmp/t1 udf
    kcli --drive "$SR" burn --import-session --udf --verify --label SECOND /tmp/t2/
    merge_trees /tmp/t1 /tmp/t2 /tmp/m12
    judge /tmp/m12 iso9660
    judge /tmp/m12 iso9660 norock
    judge /tmp/m12 udf
    kcli --drive "$SR" burn --import-session --label THIRD /tmp/t3/
    merge_trees /tmp/m12 /tmp/t3 /tmp/m123
    judge /tmp/m123 iso9660
    judge /tmp/m123 iso9660 norock

    # Ctrl-C in the middle of a recording: the sessions before it stay.
    mkdir -p /tmp/big
    dd if=/dev/urandom of=/tmp/big/large.bin bs=1M count=12 2>/dev/null
    trace "burn --import-session /tmp/big/ and Ctrl-C"
    KORVATH_VRECORDERS=none korvath-cli --drive "$SR" --progress-interval 1 burn \
        --import-session /tmp/big/ >/tmp/stopped.log 2>&1 &
    burn=$!
    wait_for ' / [0-9.]+ MB +[1-9][0-9]*%' /tmp/stopped.log
    # Held while Ctrl-C comes, so that it comes in the middle of the recording.
    kill -STOP $burn 2>/dev/null || true
    kill -INT $burn 2>/dev/null || true
    kill -CONT $burn 2>/dev/null || true
    status=0
    wait $burn || status=$?
    cat /tmp/stopped.log >&2
    kept=/tmp/m123
    if [ $status -eq 0 ]; then
        echo "(the recording had ended before Ctrl-C came)" >&2
        merge_trees /tmp/m123 /tmp/big /tmp/m4
        kept=/tmp/m4
    fi
    judge $kept iso9660

    case $kind in
        cd-rw | dvd-rw | dvd+rw | dvd-ram | bd-re)
            kcli --drive "$SR" erase
            # An erased overwritable disc still counts one (empty) session.
            kcli --drive "$SR" burn --new-session --label AGAIN /tmp/t2/
            judge /tmp/t2 iso9660
            ;;
        *)
            refused kcli --drive "$SR" erase
            ;;
    esac
    unserve
}

# What a user does after a program that leaves the kernel with its old view
# of the disc: the tray opened and closed (korvath-cli does it through the
# kernel's CD-ROM driver, as eject(1) does).
reload() {
    trace "reload the tray of $SR"
    kcli --drive "$SR" eject
    kcli --drive "$SR" load >/dev/null
}

# Korvath appends to a disc another program wrote ($1 holds its files): the
# kernel's mount shows the old files and the new ones.
korvath_appends() {
    rm -rf /tmp/k
    make_tree /tmp/k 9
    korvath-vdisc show >&2
    kcli --drive "$SR" --trace /work/results/trace-$(basename "$SR").$$ burn --import-session \
        --label KORVATH /tmp/k/
    merge_trees "$1" /tmp/k /tmp/all
    judge /tmp/all iso9660
    judge /tmp/all iso9660 norock
}

# xorriso -dev on a served disc of KIND: a session, an appended one, then
# Korvath's.
xorriso_round() {
    rm -rf /tmp/x1 /tmp/x2
    make_tree /tmp/x1 4
    make_tree /tmp/x2 5
    serve "$1"
    trace xorriso -dev "$SR" first session
    xorriso -abort_on FAILURE -local_charset UTF-8 -dev "$SR" -joliet on -map /tmp/x1 / -commit
    korvath-vdisc show >&2
    reload
    judge /tmp/x1 iso9660
    judge /tmp/x1 iso9660 norock
    trace xorriso -dev "$SR" appended session
    xorriso -abort_on FAILURE -local_charset UTF-8 -dev "$SR" -joliet on -map /tmp/x2 / \
        -commit
    reload
    merge_trees /tmp/x1 /tmp/x2 /tmp/x12
    judge /tmp/x12 iso9660
    korvath_appends /tmp/x12
    unserve
}

# growisofs -Z then -M on a served disc of KIND, then Korvath's session.
growisofs_round() {
    rm -rf /tmp/g1 /tmp/g2
    make_tree /tmp/g1 6
    make_tree /tmp/g2 7
    serve "$1"
    trace growisofs -Z "$SR"
    growisofs -Z "$SR" -input-charset utf-8 -R -J /tmp/g1
    judge /tmp/g1 iso9660
    judge /tmp/g1 iso9660 norock
    trace growisofs -M "$SR"
    growisofs -M "$SR" -input-charset utf-8 -R -J /tmp/g2
    merge_trees /tmp/g1 /tmp/g2 /tmp/g12
    judge /tmp/g12 iso9660
    korvath_appends /tmp/g12
    unserve
}

# wodim on a served CD-R, in MODE (tao or sao), a session that another may
# follow, then Korvath's.
wodim_round() {
    rm -rf /tmp/w1
    make_tree /tmp/w1 8
    genisoimage -quiet -input-charset utf-8 -R -J -o /tmp/w1.iso /tmp/w1
    serve cd-r
    trace wodim -"$1" -multi dev="$SG" /tmp/w1.iso
    wodim -v -"$1" -multi dev="$SG" /tmp/w1.iso
    reload
    judge /tmp/w1 iso9660
    judge /tmp/w1 iso9660 norock
    korvath_appends /tmp/w1
    unserve
}
