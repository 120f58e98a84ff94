"""One virtual recorder of a scenario, seen from outside the program: its
configuration line, the media tool's view of the disc (kind, sessions,
tracks), where readers find its newest complete session, and korvath-cli runs
against it with a bound on their time.
"""
import errno
import hashlib
import os
import re
import signal
import subprocess
import threading
import time

from readers import ReadError, read_tree

# Every korvath-cli run ends within this many seconds, or the scenario fails.
RUN_BOUND = 180
# After an abort (Ctrl-C), the run ends within this many seconds.
ABORT_BOUND = 15
# A drive that stays busy keeps the program waiting as long as a real one
# would; after this many seconds the run is interrupted, and must then end
# within ABORT_BOUND.
PATIENCE = 60
# Seconds between the first Ctrl-C of the patience and the second one, which
# counts when the program answered the first by waiting for the closing and
# saying that a second one stops that wait (after the last sector was written,
# or when it stops a recording whose drive stays busy).
SECOND_INTERRUPT = 3
SECOND_OFFERED = "Ctrl-C again leaves the session open"


def media_kinds(vdisc):
    """The medium kinds the recorder knows, from the media tool's help."""
    out = subprocess.run([vdisc, "--help"], capture_output=True, text=True).stdout
    m = re.search(r"^Kinds: (.*)$", out, re.M)
    if not m:
        raise SystemExit("torture: korvath-vdisc --help lists no kinds")
    return [k for k in m.group(1).split() if k != "none"]


class DiscView:
    """What `korvath-vdisc show` says of the disc."""

    def __init__(self, text, state=""):
        self.text = text
        m = re.search(r"^closed-sessions (\d+)$", state, re.M)
        self.closed_sessions = int(m.group(1)) if m else 0
        self.overwrite = bool(re.search(r"^(formatted|not formatted), ", text, re.M))
        self.blank = "disc blank" in text
        self.finalised = "disc finalised" in text
        m = re.search(r"written up to block (\d+)", text)
        self.extent = int(m.group(1)) if m else 0
        # (session, start, written, state) of every track
        self.tracks = [(int(s), int(st), int(w), what) for s, st, w, what in re.findall(
            r"session (\d+)\s+start (\d+)\s+size \d+\s+written (\d+)\s+free \d+\s+(\w+)", text)]

    def complete_sessions(self):
        """{session: start block} of the closed sessions (a session whose track
        is closed may itself still be open: the state file counts the closed
        ones)."""
        starts = {}
        for session, start, written, what in self.tracks:
            if what == "invisible" and written == 0:
                continue
            starts.setdefault(session, start)
        return {s: st for s, st in starts.items() if s <= self.closed_sessions}

    def newest_start(self):
        """Where the readers find the disc's file system; None on a blank disc."""
        if self.overwrite:
            return 0 if self.extent > 0 else None
        done = self.complete_sessions()
        return done[max(done)] if done else None

    def next_block(self):
        """The block a new session would start at (an estimate for faults)."""
        if self.overwrite:
            return self.extent
        inv = [st for _, st, _, what in self.tracks if what == "invisible"]
        return inv[-1] if inv else 0


class Recorder:
    """A virtual recorder V of one scenario, backed by a file in `home`."""

    def __init__(self, home, bindir, kind):
        self.home = home
        self.bindir = bindir
        self.kind = kind
        self.backing = os.path.join(home, "v.img")
        self.faults = ""
        for sub in ("config", "data", "state"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)

    def env(self, faults=None):
        e = dict(os.environ)
        e.pop("SOURCE_DATE_EPOCH", None)
        e.update({
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "KORVATH_VRECORDERS": f"linux-devices off; none; V {self.kind} {self.backing} "
                                  f"{faults or ''}",
            "LC_ALL": "C.UTF-8",
        })
        return e

    def vdisc(self, *args):
        return subprocess.run([os.path.join(self.bindir, "korvath-vdisc"), "--drive", "V"]
                              + list(args), capture_output=True, text=True, env=self.env(),
                              timeout=RUN_BOUND)

    def show(self):
        r = self.vdisc("show")
        try:
            with open(self.backing + ".state", errors="replace") as f:
                state = f.read()
        except OSError:
            state = ""
        return DiscView(r.stdout, state)

    def newest_tree(self):
        """(tree, start) of the newest complete session; ({}, None) when blank."""
        view = self.show()
        start = view.newest_start()
        if start is None:
            return {}, None
        return read_tree(self.backing, start), start

    def fingerprint(self):
        """The disc's bytes and state, to tell whether anything changed. The
        backing file of a large disc is sparse (an erased BD-RE DL spans 48 GB
        of holes): its digest covers the size and the bytes of its data
        extents only, with their offsets."""
        try:
            data = sparse_digest(self.backing)
        except OSError:
            data = ""
        try:
            with open(self.backing + ".state", "rb") as f:
                state = f.read()
        except OSError:
            state = b""
        # The serial line changes only with a new disc; the rest is the disc.
        return data, re.sub(rb"(?m)^tray .*$", b"", state)


def sparse_digest(path):
    """sha256 of a file's size and of every data extent (offset, bytes); runs
    of zeros in data extents count as they are, so two files with the same
    bytes but other holes may differ, never the other way round."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        h.update(b"size %d;" % size)
        pos = 0
        while pos < size:
            try:
                pos = os.lseek(f.fileno(), pos, os.SEEK_DATA)
            except OSError as e:
                if e.errno == errno.ENXIO:  # only a hole after pos
                    break
                raise
            end = os.lseek(f.fileno(), pos, os.SEEK_HOLE)
            h.update(b"at %d;" % pos)
            f.seek(pos)
            while pos < end:
                chunk = f.read(min(end - pos, 1 << 22))
                if not chunk:
                    break
                h.update(chunk)
                pos += len(chunk)
    return h.hexdigest()


class Outcome:
    def __init__(self, status, out, seconds, hung=False, abort_seconds=None):
        self.status = status  # exit status; negative: the signal that ended it
        self.out = out  # standard output and error
        self.seconds = seconds
        self.hung = hung
        self.abort_seconds = abort_seconds
        self.patience = False  # interrupted after PATIENCE seconds


def run_cli(recorder, args, faults=None, actions=(), trace=None, cwd=None):
    """Runs korvath-cli; `actions` are (delay, callable(proc)) done while it runs
    (signals, changes to the source, another program at the drive)."""
    cmd = [os.path.join(recorder.bindir, "korvath-cli"), "--drive", "V",
           "--progress-interval", "1"]
    if trace:
        cmd += ["--trace", trace]
    cmd += args
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=recorder.env(faults), cwd=cwd)
    # The output is read as it comes, so that the patience below can see what
    # the program said to its first Ctrl-C.
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: proc.stdout.read1(65536),
                                                                b"")), daemon=True)
    reader.start()

    def ended_within(seconds):
        try:
            proc.wait(timeout=max(0.01, seconds))
            return True
        except subprocess.TimeoutExpired:
            return False

    aborted_at = None
    for delay, action in sorted(actions, key=lambda a: a[0]):
        wait = start + delay - time.monotonic()
        if wait > 0:
            ended_within(wait)
        if proc.poll() is not None and not getattr(action, "after_end", False):
            continue
        if action(proc) == "abort" and aborted_at is None:
            aborted_at = time.monotonic()
    hung = patience = False
    if not ended_within(PATIENCE - (time.monotonic() - start)):
        if aborted_at is None:
            patience = True
            proc.send_signal(signal.SIGINT)
            aborted_at = time.monotonic()
            # A first Ctrl-C leaves the drive to close what was written and
            # says that a second one stops waiting for it: a user who waited
            # a minute on a drive that stays busy gives the second one, and
            # the bound counts from it.
            if not ended_within(SECOND_INTERRUPT) and \
                    SECOND_OFFERED in b"".join(chunks).decode(errors="replace"):
                proc.send_signal(signal.SIGINT)
                aborted_at = time.monotonic()
        if not ended_within(RUN_BOUND - (time.monotonic() - start)):
            hung = True
            proc.send_signal(signal.SIGKILL)
            proc.wait()
    reader.join()
    end = time.monotonic()
    result = Outcome(proc.returncode, b"".join(chunks).decode(errors="replace"), end - start, hung,
                     None if aborted_at is None else end - aborted_at)
    result.patience = patience
    return result


def try_read(recorder):
    """(tree, start, problem): the newest session, or the reason it cannot be read."""
    try:
        tree, start = recorder.newest_tree()
        return tree, start, None
    except ReadError as e:
        return None, None, str(e)
