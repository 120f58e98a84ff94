# One user per drive through the kernel: Korvath recording while xorriso asks
# for the drive and the other way round, and a mounted disc. Each is refused
# with a clear message; nothing of the disc is lost. A locked tray stays with
# the program that locked it.
rm -rf /tmp/t1 /tmp/t2 /tmp/big
make_tree /tmp/t1 1
make_tree /tmp/t2 2
mkdir -p /tmp/big
dd if=/dev/urandom of=/tmp/big/large.bin bs=1M count=40 2>/dev/null
serve dvd-r
kcli --drive "$SR" burn --label FIRST /tmp/t1/

# Korvath records; xorriso wants the drive.
trace "korvath-cli burn in the background"
KORVATH_VRECORDERS=none korvath-cli --drive "$SR" --progress-interval 1 burn --import-session \
    /tmp/big/ >/tmp/burn.log 2>&1 &
burn=$!
wait_for ' / [0-9.]+ MB +[1-9][0-9]*%' /tmp/burn.log
# Held in the middle of its recording for as long as xorriso tries.
kill -STOP $burn
refused xorriso -abort_on FAILURE -dev "$SR" -map /tmp/t2 / -commit
kill -CONT $burn
echo "$REFUSAL" | grep -qi 'busy' || fail "xorriso's refusal does not say the drive is busy"
wait $burn || { cat /tmp/burn.log >&2; fail "the recording failed beside xorriso"; }
merge_trees /tmp/t1 /tmp/big /tmp/m
judge /tmp/m iso9660

# xorriso records; Korvath wants the drive.
trace "xorriso in the background"
rm -rf /tmp/big2 && mkdir -p /tmp/big2
dd if=/dev/urandom of=/tmp/big2/other.bin bs=1M count=40 2>/dev/null
xorriso -abort_on FAILURE -local_charset UTF-8 -dev "$SR" -joliet on -map /tmp/big2 / -commit >/tmp/x.log 2>&1 &
x=$!
wait_for 'Writing: .*[1-9][0-9.]*%' /tmp/x.log
kill -STOP $x
refused kcli --drive "$SR" burn --import-session /tmp/t2/
kill -CONT $x
echo "$REFUSAL" | grep -q 'in use by another program' || fail "Korvath's refusal is not clear"
wait $x || { cat /tmp/x.log >&2; fail "xorriso failed beside Korvath"; }
reload
merge_trees /tmp/m /tmp/big2 /tmp/m2
judge /tmp/m2 iso9660

# A mounted disc is not recorded on.
mount -t iso9660 -o ro "$SR" /mnt
refused kcli --drive "$SR" burn --import-session /tmp/t2/
echo "$REFUSAL" | grep -q 'in use by another program' || fail "Korvath's refusal is not clear"
umount /mnt
judge /tmp/m2 iso9660

# A tray locked by one program stays locked for it: another program's eject
# is refused, and the tray opens once the lock ends.
trace "korvath-cli lock --hold in the background"
KORVATH_VRECORDERS=none korvath-cli --drive "$SR" lock --hold >/tmp/lock.log 2>&1 &
holder=$!
wait_for 'Ctrl-C unlocks it' /tmp/lock.log
refused kcli --drive "$SR" eject
echo "$REFUSAL" | grep -q 'in use by another program' || fail "the eject's refusal is not clear"
kill -INT $holder
wait $holder || { cat /tmp/lock.log >&2; fail "lock --hold did not end cleanly"; }
kcli --drive "$SR" eject
kcli --drive "$SR" load
judge /tmp/m2 iso9660

unserve
