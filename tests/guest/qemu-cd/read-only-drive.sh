# Korvath on QEMU's read-only drive: it is listed and described (also as JSON),
# burning and erasing are refused, the tray opens and closes, the disc mounts;
# the same through the ASPI library (--aspi-only).
SR=
for d in /sys/class/scsi_device/*/device; do
    if grep -q QEMU "$d/vendor" && [ -d "$d/block" ]; then SR=/dev/$(ls "$d/block"); fi
done
[ -n "$SR" ] || fail "no QEMU CD-ROM drive"
kcli drives | tee /tmp/drives >&2
grep -q "QEMU.*$SR" /tmp/drives || fail "drives does not list $SR"
kcli --drive "$SR" info | tee /tmp/info >&2
grep -qi 'cd-rom\|dvd-rom' /tmp/info || fail "info does not name the disc"
kcli --drive "$SR" info --json >/tmp/info.json
grep -q '{' /tmp/info.json && grep -q '"' /tmp/info.json || fail "info --json is no JSON"
mkdir -p /tmp/t && echo x >/tmp/t/x.txt
refused kcli --drive "$SR" burn /tmp/t/
refused kcli --drive "$SR" erase
kcli --drive "$SR" eject
# (A mount would close the tray again: the kernel's CD-ROM driver does on open.)
kcli --drive "$SR" info | grep -q '^disc: *none' || fail "the tray did not open"
kcli --drive "$SR" load
judge /work/cdsrc iso9660
judge /work/cdsrc iso9660 norock
# The ASPI layer lists the same drive and reads it.
kcli --aspi-only drives | tee /tmp/aspi >&2
grep -q QEMU /tmp/aspi || fail "the ASPI layer does not list the QEMU drive"
kcli --aspi-only --drive 0 info | tee /tmp/aspi-info >&2
grep -qi 'cd-rom\|dvd-rom' /tmp/aspi-info || fail "info through ASPI does not name the disc"
refused kcli --aspi-only --drive 0 burn /tmp/t/
