#!/usr/bin/python3
"""Checks an image with independent readers against the folder it was made from.

    judge_image.py IMAGE EXPECTED_DIR [--no-joliet] [--udf] [--readers a,b,...]
                   [--session SECTOR] [--label LABEL] [--iso-names] [--rock-ridge]
                   [--links] [--cut-names]

Every reader must list exactly the files and folders of EXPECTED_DIR (the
Joliet and UDF trees by their names; the ISO 9660 tree by its count and
contents) with every file byte-identical. Readers: pycdlib, isoinfo, xorriso,
7z, bsdtar, udfinfo. A missing reader is a failure, not a skip.

Names are compared as the readers show them: a file without extension must be
shown without a trailing dot ("Makefile", as the Debian image writers record it).

--iso-names also reads the ISO 9660 tree alone (isoinfo without -J and -R,
pycdlib iso_path, xorriso with Joliet and Rock Ridge off): no directory may hold
two records of one identifier (the ";1" and a file's trailing dot set aside),
every identifier is upper-case ASCII without spaces, and the files are the
expected contents.

--rock-ridge reads the Rock Ridge tree instead of the Joliet one (xorriso
-rockridge on, isoinfo -R, bsdtar, pycdlib rr_path): names, contents, and the
permission bits and modification times (whole seconds) of files and folders as
the expected folder has them.

--links: the symbolic links of EXPECTED_DIR are not followed; the Rock Ridge
readers must show each as a link with the same text, the other trees as an
empty file.

--cut-names: some names are longer than Joliet and UDF identifiers hold; those
trees are compared by their contents and folder count, not their names.

Prints one line per failure and "ok" at the end; exits 1 on any failure.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

failures = []
# --links: symbolic links are compared as links (Rock Ridge) or empty files.
LINKS = False
# --cut-names: the Joliet and UDF trees are compared without their names.
NAMES = True
EMPTY = hashlib.sha256(b"").hexdigest()


def fail(reader, msg):
    failures.append(f"{reader}: {msg}")


def digest_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def expected_tree(root, links_as_files=False):
    """{relative path: sha256 or None for folders}; with --links a symbolic
    link is "link:TEXT" (or the empty file's digest, `links_as_files`)."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root, followlinks=not LINKS):
        rel = os.path.relpath(dirpath, root)
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            key = os.path.normpath(os.path.join(rel, n))
            if LINKS and os.path.islink(p):
                tree[key] = EMPTY if links_as_files else "link:" + os.readlink(p)
            elif n in dirnames:
                tree[key] = None
            elif os.path.isfile(p):
                tree[key] = digest_file(p)
    return tree


def compare(reader, got, want, names=True):
    if names:
        gn = {os.path.normpath(k): v for k, v in got.items()}
        wn = {os.path.normpath(k): v for k, v in want.items()}
        missing = sorted(set(wn) - set(gn))
        extra = sorted(set(gn) - set(wn))
        if missing:
            fail(reader, f"missing {missing[:5]}")
        if extra:
            fail(reader, f"unexpected {extra[:5]}")
        for k in sorted(set(gn) & set(wn)):
            if gn[k] != wn[k]:
                fail(reader, f"content differs: {k}")
    else:
        gv = sorted(v for v in got.values() if v is not None)
        wv = sorted(v for v in want.values() if v is not None)
        if gv != wv:
            fail(reader, f"file contents differ ({len(gv)} files read, {len(wv)} expected)")
        if sum(v is None for v in got.values()) != sum(v is None for v in want.values()):
            fail(reader, "folder count differs")


def extracted_tree(root):
    tree = expected_tree(root)
    # 7-Zip shows an El Torito boot image as a file below "[BOOT]".
    return {k: v for k, v in tree.items() if k != "[BOOT]" and not k.startswith("[BOOT]/")}


def run(cmd, reader, encoding="utf-8"):
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    except FileNotFoundError:
        fail(reader, f"not installed ({cmd[0]})")
        return None
    if r.returncode != 0:
        out = r.stdout.decode(errors="replace")
        errs = [l for l in out.splitlines() if "rror" in l or "arning" in l]
        fail(reader, f"exit {r.returncode}: {errs[:5]} {out[-300:]}")
        return None
    return r.stdout.decode(encoding, errors="replace")


def pycdlib_trees(image, want, joliet, udf, session):
    try:
        import pycdlib
    except ImportError:
        fail("pycdlib", "not installed (python3-pycdlib)")
        return
    if session:
        return  # pycdlib reads only a session that starts at block 0
    iso = pycdlib.PyCdlib()
    try:
        iso.open(image)
    except Exception as e:  # noqa: BLE001 - the reader's verdict is the message
        fail("pycdlib", f"open: {e}")
        return
    kinds = [("iso_path", False)]
    if joliet:
        kinds.append(("joliet_path", True))
    if udf:
        kinds.append(("udf_path", True))
    for kind, by_name in kinds:
        got = {}
        try:
            for root, dirs, files in iso.walk(**{kind: "/"}):
                rel = root.strip("/")
                for d in dirs:
                    got[os.path.join(rel, d)] = None
                for f in files:
                    full = (root.rstrip("/") + "/" + f)  # ISO 9660 names carry no ";1" here
                    rr = getattr(iso.get_record(**{kind: full}), "rock_ridge", None)
                    if rr is not None and rr.is_symlink():
                        got[os.path.join(rel, f)] = EMPTY  # a link's record holds no data
                        continue
                    h = hashlib.sha256()

                    class Sink:
                        def write(self, b):
                            h.update(b)

                    iso.get_file_from_iso_fp(Sink(), **{kind: full})
                    got[os.path.join(rel, f)] = h.hexdigest()
        except Exception as e:  # noqa: BLE001
            fail(f"pycdlib {kind}", f"walk: {e}")
            continue
        compare(f"pycdlib {kind}", got, want, names=by_name and NAMES)
    iso.close()


def isoinfo_tree(image, want, session):
    args = ["isoinfo", "-i", image, "-J"]
    if session:
        # The file holds the whole disc: -T names the session to read (-N is for
        # a file that holds the session alone).
        args += ["-T", str(session)]
    # isoinfo prints Joliet names in ISO 8859-1 whatever the locale (-j knows no
    # UTF-8): read them so, and give them back so to -x.
    out = run(args + ["-f"], "isoinfo", "latin-1")
    if out is None:
        return
    got = {}
    paths = [p for p in out.splitlines() if p.startswith("/")]
    wanted_dirs = {os.path.normpath(k) for k, v in want.items() if v is None}
    for p in paths:
        rel = p.lstrip("/")
        if os.path.normpath(rel) in wanted_dirs:
            got[rel] = None
            continue
        r = subprocess.run(args + ["-x", p.encode("latin-1")], stdout=subprocess.PIPE)
        got[rel] = hashlib.sha256(r.stdout).hexdigest()
    compare("isoinfo", got, want, NAMES)


def check_iso_names(reader, paths):
    """paths: the ISO 9660 paths a reader lists, version suffixes included."""
    seen = {}
    for p in paths:
        parent, _, ident = p.rstrip("/").rpartition("/")
        name = ident.split(";")[0]
        bad = [c for c in name if not (0x21 <= ord(c) < 0x7F) or c.islower()]
        if bad or not name:
            fail(reader, f"identifier {ident!r} in {parent or '/'} is no ISO 9660 name")
        key = (parent, name[:-1] if name.endswith(".") and len(name) > 1 else name)
        seen.setdefault(key, []).append(ident)
    dups = [f"{k[0] or '/'}: {v}" for k, v in seen.items() if len(v) > 1]
    if dups:
        fail(reader, f"{len(dups)} identifiers recorded twice in one directory: {dups[:3]}")


def isoinfo_iso_tree(image, want, session):
    """The ISO 9660 tree alone, as isoinfo without -J and -R reads it."""
    args = ["isoinfo", "-i", image]
    if session:
        args += ["-T", str(session)]
    out = run(args + ["-l"], "isoinfo iso9660")
    if out is None:
        return
    # "-l" lists each directory ("Directory listing of /DOCS/") with its records;
    # the record's identifier is the last field (names hold no spaces here, and
    # one that does is reported by check_iso_names).
    paths, files, where = [], {}, "/"
    for line in out.splitlines():
        if line.startswith("Directory listing of "):
            where = line[len("Directory listing of "):].strip()
            continue
        fields = line.split()
        if len(fields) < 10 or not line.lstrip().startswith(("d", "-")):
            continue
        ident = line.split("]", 1)[1].strip() if "]" in line else fields[-1]
        if ident in (".", ".."):
            continue
        path = where + ident
        paths.append(path)
        if not line.lstrip().startswith("d"):
            r = subprocess.run(args + ["-x", path], stdout=subprocess.PIPE)
            files[path] = hashlib.sha256(r.stdout).hexdigest()
        else:
            files[path] = None
    check_iso_names("isoinfo iso9660", paths)
    compare("isoinfo iso9660", files, want, names=False)


def pycdlib_iso_names(image):
    try:
        import pycdlib
    except ImportError:
        fail("pycdlib", "not installed (python3-pycdlib)")
        return
    iso = pycdlib.PyCdlib()
    try:
        iso.open(image)
        paths = []
        for root, dirs, files in iso.walk(iso_path="/"):
            base = root.rstrip("/")
            paths += [f"{base}/{n}" for n in dirs + files]
        check_iso_names("pycdlib iso_path", paths)
    except Exception as e:  # noqa: BLE001
        fail("pycdlib iso_path", f"walk: {e}")
    finally:
        iso.close()


def expected_posix(root):
    """{relative path: (permission bits, mtime in whole seconds)}; links aside"""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root, followlinks=not LINKS):
        rel = os.path.relpath(dirpath, root)
        for n in dirnames + filenames:
            if LINKS and os.path.islink(os.path.join(dirpath, n)):
                continue
            st = os.stat(os.path.join(dirpath, n))
            out[os.path.normpath(os.path.join(rel, n))] = (st.st_mode & 0o7777, int(st.st_mtime))
    return out


def compare_posix(reader, got, want, times=True):
    for k in sorted(set(got) & set(want)):
        gm, gt = got[k]
        wm, wt = want[k]
        if gm != wm:
            fail(reader, f"mode of {k}: {oct(gm)}, expected {oct(wm)}")
        elif times and gt is not None and gt != wt:
            fail(reader, f"modification time of {k}: {gt}, expected {wt}")


def extracted_posix(reader, outdir, want_posix):
    compare_posix(reader, expected_posix(outdir), want_posix)


def isoinfo_rock_ridge(image, want, want_posix, session):
    """Names, contents and modes as isoinfo -R lists them."""
    args = ["isoinfo", "-i", image, "-R"]
    if session:
        args += ["-T", str(session)]
    out = run(args + ["-l"], "isoinfo -R")
    if out is None:
        return
    files, modes, where = {}, {}, "/"
    for line in out.splitlines():
        if line.startswith("Directory listing of "):
            where = line[len("Directory listing of "):].strip()
            continue
        if "]" not in line or not line[:1] in "d-l":
            continue
        name = line.split("]", 1)[1].strip()
        if name in (".", ".."):
            continue
        bits = line.split()[0]
        target = None
        if bits[0] == "l":
            name, _, target = name.partition(" -> ")
        path = where + name
        rel = path.lstrip("/")
        mode = 0
        for i, c in enumerate(bits[1:10]):
            if c != "-":
                mode |= 1 << (8 - i)
        if bits[0] == "l":
            files[rel] = "link:" + target
            continue
        modes[rel] = (mode, None)
        if bits[0] == "d":
            files[rel] = None
        else:
            r = subprocess.run(args + ["-x", path], stdout=subprocess.PIPE)
            files[rel] = hashlib.sha256(r.stdout).hexdigest()
    compare("isoinfo -R", files, want)
    # isoinfo lists only the date; setuid and such bits are not shown apart.
    compare_posix("isoinfo -R", modes, {k: (v[0] & 0o777, v[1]) for k, v in want_posix.items()})


def pycdlib_rock_ridge(image, want, want_posix):
    try:
        import pycdlib
    except ImportError:
        fail("pycdlib", "not installed (python3-pycdlib)")
        return
    iso = pycdlib.PyCdlib()
    got, modes = {}, {}
    try:
        iso.open(image)
    except Exception as e:  # noqa: BLE001 - the reader's verdict is the message
        fail("pycdlib rr_path", f"open: {e}")
        return
    try:
        for root, dirs, files in iso.walk(rr_path="/"):
            rel = root.strip("/")
            for n in dirs + files:
                path = root.rstrip("/") + "/" + n
                key = os.path.normpath(os.path.join(rel, n))
                rec = iso.get_record(rr_path=path)
                if rec.rock_ridge.is_symlink():
                    got[key] = "link:" + rec.rock_ridge.symlink_path().decode()
                    continue
                modes[key] = (rec.rock_ridge.get_file_mode() & 0o7777, None)
                if n in dirs:
                    got[key] = None
                    continue
                h = hashlib.sha256()

                class Sink:
                    def write(self, b):
                        h.update(b)

                iso.get_file_from_iso_fp(Sink(), rr_path=path)
                got[key] = h.hexdigest()
    except Exception as e:  # noqa: BLE001
        fail("pycdlib rr_path", f"walk: {e}")
        return
    finally:
        iso.close()
    compare("pycdlib rr_path", got, want)
    compare_posix("pycdlib rr_path", modes, want_posix)


def extract_with(reader, cmd, outdir, want, names=True):
    if run(cmd, reader) is None:
        return
    compare(reader, extracted_tree(outdir), want, names and NAMES)


def rock_ridge(a, readers, want, tmp):
    """The Rock Ridge tree by every reader of it that `readers` names."""
    want_posix = expected_posix(a.expected)
    if "xorriso" in readers:
        out = os.path.join(tmp, "xorriso-rr")
        cmd = ["xorriso", "-abort_on", "FATAL"]
        if a.session:
            cmd += ["-load", "sbsector", str(a.session)]
        cmd += ["-indev", a.image, "-rockridge", "on", "-osirrox", "on", "-extract", "/", out]
        if run(cmd, "xorriso -rockridge on") is not None:
            compare("xorriso -rockridge on", extracted_tree(out), want)
            extracted_posix("xorriso -rockridge on", out, want_posix)
    if "isoinfo" in readers:
        isoinfo_rock_ridge(a.image, want, want_posix, a.session)
    if "bsdtar" in readers and not a.session:
        out = os.path.join(tmp, "bsdtar-rr")
        os.makedirs(out)
        if run(["bsdtar", "-xpf", a.image, "-C", out], "bsdtar") is not None:
            compare("bsdtar", extracted_tree(out), want)
            extracted_posix("bsdtar", out, want_posix)
    if "pycdlib" in readers and not a.session:
        pycdlib_rock_ridge(a.image, want, want_posix)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("expected")
    ap.add_argument("--no-joliet", action="store_true")
    ap.add_argument("--udf", action="store_true")
    ap.add_argument("--readers", default="pycdlib,isoinfo,xorriso,7z,bsdtar,udfinfo")
    ap.add_argument("--session", type=int, default=0)
    ap.add_argument("--label")
    ap.add_argument("--iso-names", action="store_true")
    ap.add_argument("--rock-ridge", action="store_true")
    ap.add_argument("--links", action="store_true")
    ap.add_argument("--cut-names", action="store_true")
    a = ap.parse_args()
    global LINKS, NAMES
    LINKS = a.links
    NAMES = not a.cut_names
    readers = set(a.readers.split(","))
    # The Rock Ridge tree keeps links; the others show them as empty files.
    want = expected_tree(a.expected, links_as_files=True)
    joliet = not a.no_joliet
    tmp = tempfile.mkdtemp(prefix="korvath-judge-")
    try:
        if a.rock_ridge:
            rock_ridge(a, readers, expected_tree(a.expected), tmp)
            readers -= {"xorriso", "isoinfo", "bsdtar"}
        if "pycdlib" in readers:
            pycdlib_trees(a.image, want, joliet, a.udf, a.session)
        if "isoinfo" in readers and joliet:
            isoinfo_tree(a.image, want, a.session)
        if "xorriso" in readers:
            out = os.path.join(tmp, "xorriso")
            cmd = ["xorriso", "-abort_on", "FATAL"]
            if a.session:
                cmd += ["-load", "sbsector", str(a.session)]
            cmd += ["-indev", a.image, "-rockridge", "off", "-joliet", "on" if joliet else "off",
                    "-osirrox", "on", "-extract", "/", out]
            # Without Joliet only the contents can be compared, not the names.
            extract_with("xorriso", cmd, out, want, names=joliet)
        if a.iso_names:
            if "isoinfo" in readers:
                isoinfo_iso_tree(a.image, want, a.session)
            if "pycdlib" in readers and not a.session:
                pycdlib_iso_names(a.image)
            if "xorriso" in readers and joliet:
                out = os.path.join(tmp, "xorriso-iso9660")
                cmd = ["xorriso", "-abort_on", "FATAL"]
                if a.session:
                    cmd += ["-load", "sbsector", str(a.session)]
                cmd += ["-indev", a.image, "-rockridge", "off", "-joliet", "off",
                        "-osirrox", "on", "-extract", "/", out]
                extract_with("xorriso iso9660", cmd, out, want, names=False)
        if "7z" in readers and not a.session:
            out = os.path.join(tmp, "7z-iso")
            if joliet:
                extract_with("7z iso", ["7z", "x", "-y", "-tiso", "-o" + out, a.image], out, want)
            if a.udf:
                out = os.path.join(tmp, "7z-udf")
                extract_with("7z udf", ["7z", "x", "-y", "-tudf", "-o" + out, a.image], out, want)
        if "bsdtar" in readers and joliet and not a.session:
            out = os.path.join(tmp, "bsdtar")
            os.makedirs(out)
            extract_with("bsdtar", ["bsdtar", "-xf", a.image, "-C", out], out, want)
        if "udfinfo" in readers and a.udf:
            start = [f"--startblock={a.session}"] if a.session else []
            out = run(["udfinfo"] + start + [a.image], "udfinfo")
            if out is not None:
                info = dict(l.split("=", 1) for l in out.splitlines() if "=" in l)
                files = sum(v is not None for v in want.values())
                dirs = sum(v is None for v in want.values()) + 1
                if info.get("numfiles") != str(files):
                    fail("udfinfo", f"numfiles {info.get('numfiles')}, expected {files}")
                if info.get("numdirs") != str(dirs):
                    fail("udfinfo", f"numdirs {info.get('numdirs')}, expected {dirs}")
                if a.label is not None and info.get("label") != a.label:
                    fail("udfinfo", f"label {info.get('label')!r}, expected {a.label!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print(f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
