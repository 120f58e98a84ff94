"""What a disc or an image holds, as two independent readers see it.

A tree is {path: sha256 of the file's bytes}; folders are not listed (every
file names its folders). The readers are isoinfo (Joliet) and xorriso (Joliet,
Rock Ridge off); each is asked for the session that starts at a given block of
the file, which is how an operating system mounts the last complete session.
Knows nothing of the recorder or of the scenarios.
"""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile

READER_TIMEOUT = 120


class ReadError(Exception):
    pass


class NoFileSystem(ReadError):
    """The place holds no ISO 9660 volume at all (a blank or erased disc)."""


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def folder_tree(root):
    """The tree a folder gives when its contents are burnt at the disc's root."""
    tree = {}
    for dirpath, _, filenames in os.walk(root):
        for n in filenames:
            p = os.path.join(dirpath, n)
            tree["/" + os.path.relpath(p, root)] = file_sha(p)
    return tree


def _run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=READER_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise ReadError(f"{cmd[0]} did not end within {READER_TIMEOUT} s")


_LISTING_DIR = re.compile(r"^Directory listing of (.*)$")
_LISTING_ENTRY = re.compile(r"^([d-])\S*\s.*\]\s+(.*?)\s*$")


def isoinfo_tree(image, start):
    base = ["isoinfo", "-i", image, "-J"] + (["-T", str(start)] if start else [])
    r = _run(base + ["-l"])
    if b"NOT in ISO 9660 format" in r.stdout + r.stderr:
        raise NoFileSystem("isoinfo: no ISO 9660 volume")
    if r.returncode != 0 or b"Directory listing" not in r.stdout:
        raise ReadError("isoinfo: " + (r.stderr or r.stdout).decode(errors="replace").strip()[:300])
    files, folder = [], "/"
    # isoinfo writes Joliet names in ISO 8859-1 (it has no UTF-8 output): a
    # name is read and given back to -x in that code page.
    for line in r.stdout.decode("latin-1").splitlines():
        m = _LISTING_DIR.match(line)
        if m:
            folder = m.group(1)
            continue
        m = _LISTING_ENTRY.match(line)
        if m and m.group(1) == "-" and m.group(2) not in (".", ".."):
            files.append(folder + m.group(2))
    tree = {}
    for path in files:
        x = _run(base + ["-x", path.encode("latin-1")])
        if x.returncode != 0:
            raise ReadError(f"isoinfo cannot read {path}: " + x.stderr.decode(errors="replace")[:200])
        tree[path] = sha(x.stdout)
    return tree


def xorriso_tree(image, start):
    out = tempfile.mkdtemp(prefix="torture-x-")
    try:
        cmd = ["xorriso", "-abort_on", "FATAL", "-return_with", "SORRY", "32"]
        if start:
            cmd += ["-load", "sbsector", str(start)]
        cmd += ["-rockridge", "off", "-joliet", "on", "-indev", "stdio:" + os.path.abspath(image),
                "-osirrox", "on", "-extract", "/", out + "/t"]
        r = _run(cmd)
        if r.returncode != 0:
            msg = [l for l in r.stderr.decode(errors="replace").splitlines()
                   if "SORRY" in l or "FAILURE" in l or "FATAL" in l]
            raise ReadError("xorriso: " + "; ".join(msg[:3])[:300])
        return folder_tree(out + "/t") if os.path.isdir(out + "/t") else {}
    finally:
        shutil.rmtree(out, ignore_errors=True)


def read_tree(image, start):
    """The tree both readers agree on; ReadError when either cannot read it or
    they disagree. A place without any volume holds nothing: {}."""
    try:
        a = isoinfo_tree(image, start)
    except NoFileSystem:
        return {}
    b = xorriso_tree(image, start)
    if a != b:
        raise ReadError("isoinfo and xorriso disagree: " + describe_difference(a, b))
    return a


def describe_difference(got, want):
    parts = []
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    changed = sorted(p for p in set(got) & set(want) if got[p] != want[p])
    if missing:
        parts.append("missing " + ", ".join(missing[:5]))
    if extra:
        parts.append("unexpected " + ", ".join(extra[:5]))
    if changed:
        parts.append("other bytes in " + ", ".join(changed[:5]))
    return "; ".join(parts) or "equal"
