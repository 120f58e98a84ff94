# A drive fault through the kernel: the served dvd+r answers a write of block
# 20000 with a medium error (its fault option). The appended session that
# reaches it fails with the drive's answer named; the first session still
# mounts, and the next append, which lies past the fault, succeeds.
rm -rf /tmp/f1 /tmp/f2 /tmp/fbig
make_tree /tmp/f1 1
make_tree /tmp/f2 2
mkdir -p /tmp/fbig
dd if=/dev/urandom of=/tmp/fbig/large.bin bs=1M count=60 2>/dev/null
serve dvd+r V "mediumerror=20000"
kcli --drive "$SR" burn --label FIRST /tmp/f1/
judge /tmp/f1 iso9660

refused kcli --drive "$SR" burn --import-session /tmp/fbig/
echo "$REFUSAL" | grep -q 'sense 3/0C/00' || fail "the failure does not name the drive's answer"
korvath-vdisc show >&2
reload
judge /tmp/f1 iso9660

kcli --drive "$SR" burn --import-session --label THIRD /tmp/f2/
merge_trees /tmp/f1 /tmp/f2 /tmp/f12
judge /tmp/f12 iso9660
judge /tmp/f12 iso9660 norock
unserve
