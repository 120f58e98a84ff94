#!/usr/bin/env python3
"""The host's readers on the discs a guest run left behind.

    host_judge.py BINDIR SHARE LIST

Each line of LIST is "DISC KIND TREE" as the guest saw them (paths under
/work, the folder SHARE on the host): the disc a served recorder held, its
kind, and the folder the guest's own mount of that disc was last judged by.
isoinfo and xorriso read the disc's newest complete session (the newest
closed session, or the start of an overwritable disc: where an operating
system finds it) and must both show that folder's files, name for name and
byte for byte. Exits 1, saying what differs, when a disc does not.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "torture"))
from disc import DiscView  # noqa: E402
from readers import ReadError, describe_difference, folder_tree, read_tree  # noqa: E402


def on_host(share, path):
    return os.path.join(share, os.path.relpath(path, "/work"))


def judge(bindir, share, line, home):
    disc, kind, tree = line.split()
    disc, tree = on_host(share, disc), on_host(share, tree)
    env = dict(os.environ, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, XDG_STATE_HOME=home,
               KORVATH_VRECORDERS=f"linux-devices off; none; H {kind} {disc}")
    show = subprocess.run([os.path.join(bindir, "korvath-vdisc"), "--drive", "H", "show"],
                          capture_output=True, text=True, env=env)
    try:
        with open(disc + ".state", errors="replace") as f:
            state = f.read()
    except OSError:
        state = ""
    start = DiscView(show.stdout, state).newest_start()
    name = os.path.basename(disc)
    if start is None:
        return f"{name}: no complete session to read\n{show.stdout}"
    try:
        got = read_tree(disc, start)
    except ReadError as e:
        return f"{name} at block {start}: {e}"
    want = folder_tree(tree)
    if got != want:
        return f"{name} at block {start}: {describe_difference(got, want)}"
    print(f"    host: {name} ({kind}) at block {start}: {len(got)} files equal "
          "(isoinfo, xorriso)")
    return None


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: host_judge.py BINDIR SHARE LIST")
    bindir, share, listing = sys.argv[1:]
    failures = []
    with tempfile.TemporaryDirectory(prefix="host-judge-") as home, open(listing) as f:
        for line in f:
            if line.strip():
                why = judge(bindir, share, line, home)
                if why:
                    failures.append(why)
    for why in failures:
        print(f"    host: {why}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
