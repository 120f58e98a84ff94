"""Runs one torture scenario (scenario.py) against a virtual recorder through
korvath-cli and checks after every operation what must hold whatever struck it:

1. exit 0: the newest session holds exactly the expected files and bytes, and
   the earlier sessions what they held;
2. exit != 0: the message names the cause, what it says about the disc is true,
   the last complete session reads as before, and the next plain operation
   succeeds (or is refused with a true reason);
3. every run ends within its bound, and within seconds of an abort;
4. a write-image that fails leaves no temporary file and an earlier image as
   it was;
5. the trace log names the drive command that failed.

Returns the violations as lines of text; an empty list is a pass.
"""
import os
import random
import shutil
import signal
import subprocess

from disc import ABORT_BOUND, RUN_BOUND, Recorder, run_cli, try_read
from readers import ReadError, describe_difference, folder_tree, read_tree, sha
from scenario import REFUSED_KINDS

# What the message of a failure must mention for each fault (any one word).
CAUSE_WORDS = {
    "mediumerror": ["Medium Error", "3/0C", "Write error"],
    "sigint": ["nterrupt"],
    "diskfull": ["No space", "space", "full"],
    "tray": ["tray", "disc", "medium", "in use", "not ready", "not present"],
}
# Messages that say the disc was left as it was.
UNCHANGED_CLAIMS = ["nothing was written", "nothing was done", "nothing was sent",
                    "was not changed", "left as it was", "is unchanged"]
# Refusals before anything is sent, and when each is true: (words of the
# message, test of the kind, the disc's view and its tree before).
REFUSALS = [
    ("it is read-only", lambda kind, view, tree: kind.endswith("-rom")),
    ("which this program does not write", lambda kind, view, tree: kind in REFUSED_KINDS),
    # On an overwritable disc, a session is what readers find at its start.
    ("already holds",
     lambda kind, view, tree: bool(tree) or len(view.complete_sessions()) > 0 or
     (view.extent > 0 and not view.overwrite)),
    ("is not rewritable",
     lambda kind, view, tree: not any(k in kind for k in ("rw", "ram", "-re"))),
    ("finalised", lambda kind, view, tree: view.finalised),
    ("is closed or full", lambda kind, view, tree: view.finalised),
    ("no file system to import", lambda kind, view, tree: not tree),
    ("nothing to import", lambda kind, view, tree: not tree),
    ("the UDF bridge cannot address", lambda kind, view, tree: bool(tree)),
]


def refusal(ctx, text, view, tree):
    """(matched, true) for a refusal before anything was sent. The engine's own
    "Nothing was written: REASON" is true when the disc did not change (which
    the caller checks)."""
    for words, holds in REFUSALS:
        if words in text:
            # A damaged session (its primary descriptor corrupt) is one that
            # readers do not find, but it is there.
            if words == "already holds" and ctx.damaged is not None:
                return True, True
            return True, holds(ctx.sc["kind"], view, tree)
    return "Nothing was written:" in text, True


class Context:
    def __init__(self, sc, home, bindir):
        self.sc = sc
        self.home = home
        self.rec = Recorder(os.path.join(home, "drive"), bindir, sc["kind"])
        self.rng = random.Random(sc["seed"] * 7919 + 1)
        self.violations = []
        self.history = {}  # start block -> tree of the complete sessions seen
        self.damaged = None  # what the newest session held when sent, found damaged
        self.step = 0

    def violation(self, text):
        self.violations.append(f"op {self.step}: {text}")


def make_files(ctx, files, name):
    """Writes a source folder of (path, size) files; random bytes from the seed."""
    root = os.path.join(ctx.home, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for path, size in files:
        p = os.path.join(root, path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            left = size
            while left > 0:
                n = min(left, 1 << 22)
                f.write(ctx.rng.randbytes(n))
                left -= n
    return root


def plain_burn(ctx, tree_before, tag, erase_again=False):
    """A burn without faults, as the next normal operation: appends when the
    disc holds a session. With `erase_again` (a disc said to be partly
    erased), a refusal that says to erase the disc is a way out as well."""
    src = make_files(ctx, [("fresh-%s.txt" % tag, 3000)], "fresh-" + tag)
    view = ctx.rec.show()
    args = ["burn", "--import-session", src] if tree_before else ["burn", src]
    if view.overwrite is False and view.blank:
        args = ["burn", src]
    out = run_cli(ctx.rec, args)
    if out.status != 0:
        matched, true = refusal(ctx, out.out, view, tree_before)
        if matched and true or erase_again and "erase" in out.out:
            return
        ctx.violation(f"the next plain burn failed (status {out.status}): {tail(out.out)}")
        return
    want = dict(tree_before or {})
    want.update(folder_tree(src))
    tree, _, problem = try_read(ctx.rec)
    if problem:
        ctx.violation(f"after the next plain burn: {problem}")
    elif tree != want:
        ctx.violation("after the next plain burn: " + describe_difference(tree, want))


def tail(text, n=6):
    lines = [l for l in text.splitlines() if l.strip()]
    return " | ".join(lines[-n:])


def drive_faults(ctx, fault, view, op):
    if fault["type"] != "drive":
        return None
    # A block of the session the operation writes; from generation 2 on, an
    # erase's is counted from the disc's start, where its zeros go.
    base = 0 if op == "erase" and ctx.sc["generation"] >= 2 else view.next_block()
    return fault["option"].replace("{lba}", str(base + fault["lba_offset"]))


def actions_for(ctx, fault, src):
    """What strikes while the program runs: (delay, action(proc))."""
    t = fault["type"]
    acts = []
    if t in ("kill", "sigint"):
        sig = signal.SIGKILL if t == "kill" else signal.SIGINT

        def send(proc, sig=sig):
            proc.send_signal(sig)
            return "abort"

        acts.append((fault["at"], send))
        if fault.get("twice") and t == "sigint":
            acts.append((fault["at"] + 0.2, send))
    elif t == "source":
        big = os.path.join(src, "big.bin")
        change = fault["change"]

        def mutate(proc):
            # What the file holds after the change: a burn that read it all
            # after the change shows that.
            with open(big, "rb") as f:
                orig = f.read()
            if change == "shrink":
                os.truncate(big, len(orig) // 2)
                fault["changed"] = sha(orig[:len(orig) // 2])
            elif change == "grow":
                with open(big, "ab") as f:
                    f.write(b"\x55" * 1000000)
                fault["changed"] = sha(orig + b"\x55" * 1000000)
            elif change == "vanish":
                os.unlink(big)
            else:  # a folder where the file was: opened, it cannot be read
                os.unlink(big)
                os.mkdir(big)

        acts.append((fault["at"], mutate))
    elif t == "tray":
        def other_program(proc):
            # A pressed disc cannot be put in without its image: it is ejected.
            replace = fault["action"] == "replace" and not ctx.sc["kind"].endswith("-rom")
            args = ["replace", ctx.sc["kind"]] if replace else ["eject"]
            fault["action"] = args[0]
            r = ctx.rec.vdisc(*args)
            fault["done"] = r.returncode == 0

        acts.append((fault["at"], other_program))
    return acts


def source_variants(tree, src_tree, fault):
    """The trees a burn may show when its source changed under it."""
    if fault["type"] != "source" or "/big.bin" not in src_tree:
        return [tree]
    without = {k: v for k, v in tree.items() if k != "/big.bin"}
    variants = [tree, without]
    if fault.get("changed"):
        variants.append(dict(tree, **{"/big.bin": fault["changed"]}))
    return variants


def check_bounds(ctx, out):
    if out.hung:
        ctx.violation(f"no end within {RUN_BOUND} s")
    if out.abort_seconds is not None and out.status is not None and \
            out.abort_seconds > ABORT_BOUND:
        ctx.violation(f"ended {out.abort_seconds:.1f} s after the abort (bound {ABORT_BOUND} s)")


def check_earlier(ctx):
    """Every complete session seen before still reads as it did."""
    view = ctx.rec.show()
    if view.overwrite:
        return
    for start in sorted(set(view.complete_sessions().values()) & set(ctx.history)):
        try:
            if read_tree(ctx.rec.backing, start) != ctx.history[start]:
                ctx.violation(f"the session at block {start} reads other than before")
        except ReadError as e:
            ctx.violation(f"the session at block {start} no longer reads: {e}")


def remember(ctx):
    view = ctx.rec.show()
    if view.overwrite:
        return
    for start in view.complete_sessions().values():
        if start not in ctx.history:
            try:
                ctx.history[start] = read_tree(ctx.rec.backing, start)
            except ReadError:
                pass


def disc_op(ctx, o, index):
    rec = ctx.rec
    fault = o["fault"]
    view = rec.show()
    before, _, problem = try_read(rec)
    if problem:
        ctx.violation(f"before the operation the disc does not read: {problem}")
        return False
    print_before = rec.fingerprint()
    src = make_files(ctx, o["files"], f"src{index}")
    src_tree = folder_tree(src)
    op = o["op"]
    trace = os.path.join(ctx.home, f"trace{index}.log")
    if op == "erase":
        args = ["erase"] + (["--full"] if o["full"] else [])
        want = {}
    elif op == "burn-image":
        image = os.path.join(ctx.home, f"in{index}.iso")
        r = run_cli(rec, ["write-image", image, src])
        if r.status != 0:
            ctx.violation(f"making the image to burn failed: {tail(r.out)}")
            return False
        args = ["burn-image", image]
        want = src_tree
    else:
        args = ["burn"]
        if op == "append":
            # Onto a blank disc an append is told to go on with the new files.
            args += ["--import-session"] + ([] if before else ["--allow-empty"])
        elif op == "new-session":
            args.append("--new-session")
        if o["udf"]:
            args.append("--udf")
        args.append(src)
        want = dict(before) if op == "append" else {}
        want.update(src_tree)
    if op != "erase":
        if o["verify"]:
            args.append("--verify")
        if o["close"]:
            args.append("--close-disc")
    faults = drive_faults(ctx, fault, view, op)
    out = run_cli(rec, args, faults=faults, actions=actions_for(ctx, fault, src), trace=trace)
    check_bounds(ctx, out)
    if out.patience:
        # Interrupted after waiting on a drive that stayed busy: judged as a Ctrl-C.
        fault = {"type": "sigint"}
    if rec.show().text.find("tray open") >= 0:
        rec.vdisc("insert")
    after, _, problem = try_read(rec)
    # What the message says of the disc lets it read otherwise than before:
    # the first session closed with what was written (perhaps nothing a reader
    # finds), or a read-back that found the disc other than what was sent.
    partial = "closed with what was written" in out.out
    verify_failed = "does not hold what was sent" in out.out
    if out.status != 0 and (partial or verify_failed):
        check_message(ctx, out, fault, print_before)
        ctx.history.clear()
        if verify_failed:
            # A damaged session: readers may miss its files (a corrupt primary
            # descriptor) that the import still finds (by its Joliet tree).
            ctx.damaged = want
        if problem:
            return False
        check_earlier(ctx)
        remember(ctx)
        plain_burn(ctx, after, f"{index}")
        return True
    if out.status != 0 and op == "erase" and "partly erased" in out.out:
        # Said so: what the disc shows is anything, but a burn takes it or
        # says why not; erasing again must work.
        if out.status > 0:
            check_message(ctx, out, fault, None)
        ctx.history.clear()
        if not problem:
            plain_burn(ctx, after, f"{index}", erase_again=True)
        again = run_cli(rec, ["erase"])
        tree, _, problem = try_read(rec)
        if again.status != 0 or problem or tree:
            ctx.violation(f"erasing a partly erased disc again failed (status {again.status}, "
                          f"{problem or describe_difference(tree or {}, {})}): {tail(again.out)}")
        return True
    if problem:
        ctx.violation(f"status {out.status}; the newest session does not read: {problem}; "
                      f"{tail(out.out)}")
        return False
    replaced = fault["type"] == "tray" and fault.get("done") and fault["action"] == "replace"
    if replaced:
        ctx.history.clear()
    if out.status == 0:
        wanted = source_variants(want, src_tree, fault)
        if replaced:
            wanted += [src_tree, {}]
        if op == "append" and ctx.damaged is not None:
            wanted += source_variants(dict(ctx.damaged, **src_tree), src_tree, fault)
        if after not in wanted:
            ctx.violation(f"exit 0 but the newest session differs: "
                          f"{describe_difference(after, wanted[0])}; {tail(out.out)}")
        if op == "erase":
            ctx.history.clear()
        ctx.damaged = None  # the newest session reads as it should
    else:
        accepted = [before]
        if out.status < 0 or "complete and closed, but it was not read back" in out.out or \
                "open unless the drive was already closing it" in out.out:
            # Killed, stopped before the read-back, or stopped while the drive
            # closed it by itself: the session may be whole.
            accepted.append(want)
        if replaced:
            accepted += [{}, src_tree, want]
        if after not in accepted:
            ctx.violation(f"status {out.status} but the last complete session changed: "
                          f"{describe_difference(after, before)}; {tail(out.out)}")
        matched, true = refusal(ctx, out.out, view, before) if out.status > 0 else (0, 0)
        if matched:
            if not true and not replaced:  # a replaced disc is another disc
                ctx.violation(f"refused for a reason that is not true: {tail(out.out)}")
            if rec.fingerprint() != print_before and not replaced:
                ctx.violation(f"refused, but the disc changed: {tail(out.out)}")
        elif out.status > 0:
            check_message(ctx, out, fault, print_before)
            check_trace(ctx, out, fault, trace)
        if op == "erase" and out.status < 0:
            ctx.history.clear()
    check_earlier(ctx)
    remember(ctx)
    if out.status != 0:
        final, _, problem = try_read(rec)
        if not problem:
            plain_burn(ctx, final, f"{index}")
            check_earlier(ctx)
            remember(ctx)
    return True


def check_message(ctx, out, fault, print_before):
    text = out.out
    if "korvath-cli:" not in text:
        ctx.violation(f"status {out.status} without an error message: {tail(text)}")
        return
    kind = fault["type"]
    key = fault.get("option", "").split("=")[0] if kind == "drive" else kind
    words = CAUSE_WORDS.get(key)
    if words and not any(w.lower() in text.lower() for w in words):
        ctx.violation(f"the message does not name the cause ({key}): {tail(text)}")
    if any(c in text for c in UNCHANGED_CLAIMS) and ctx.rec.fingerprint() != print_before:
        ctx.violation(f"the message says the disc was left as it was, but it changed: {tail(text)}")


def check_trace(ctx, out, fault, trace):
    code = fault.get("traced") if fault["type"] == "drive" else None
    if not code:
        return
    try:
        with open(trace, errors="replace") as f:
            lines = f.readlines()
    except OSError:
        ctx.violation("no trace log")
        return
    if not any(f"({code})" in l and "<01>" not in l for l in lines):
        ctx.violation(f"the trace names no failed command of opcode {code.upper()}")


def whole_image(path, src_tree, fault):
    try:
        return read_tree(path, 0) in source_variants(src_tree, src_tree, fault)
    except ReadError:
        return False


def image_op(ctx, o, index):
    fault = o["fault"]
    src = make_files(ctx, o["files"], f"src{index}")
    src_tree = folder_tree(src)
    folder = os.path.join(ctx.home, f"out{index}")
    os.makedirs(folder, exist_ok=True)
    mounted = False
    if fault["type"] == "diskfull":
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={fault['kib']}k", "tmpfs", folder],
                           capture_output=True)
        mounted = r.returncode == 0
    try:
        out_path = os.path.join(folder, "out.iso")
        old = None
        if o["existing_image"]:
            old = ctx.rng.randbytes(min(40000, fault.get("kib", 1000) * 256))
            with open(out_path, "wb") as f:
                f.write(old)
        r = run_cli(ctx.rec, ["write-image", out_path, src] + (["--verify"] if o["verify"] else []),
                    actions=actions_for(ctx, fault, src))
        check_bounds(ctx, r)
        left = [n for n in os.listdir(folder) if n != "out.iso"]
        if left and r.status != -signal.SIGKILL:
            ctx.violation(f"write-image (status {r.status}) left {left}")
        if r.status == 0:
            try:
                tree = read_tree(out_path, 0)
                if tree not in source_variants(src_tree, src_tree, fault):
                    ctx.violation("write-image: " + describe_difference(tree, src_tree))
            except ReadError as e:
                ctx.violation(f"write-image exit 0 but the image does not read: {e}")
        else:
            now = open(out_path, "rb").read() if os.path.exists(out_path) else None
            if now != old and not (r.status < 0 and whole_image(out_path, src_tree, fault)):
                # Killed after the image took its place, it is the whole new one.
                ctx.violation(f"failed write-image (status {r.status}) changed the earlier image")
            if r.status > 0:
                check_message(ctx, r, fault, None)
    finally:
        if mounted:
            subprocess.run(["umount", folder])
    return True


def run_scenario(sc, home, bindir):
    ctx = Context(sc, home, bindir)
    kind = sc["kind"]
    if kind.endswith("-rom"):
        # A pressed disc: made from an image, never written.
        src = make_files(ctx, sc["setup_files"], "setup")
        image = os.path.join(home, "pressed.iso")
        run_cli(ctx.rec, ["write-image", image, src])
        ctx.rec.vdisc("create", kind, image)
    elif sc["setup"]:
        src = make_files(ctx, sc["setup_files"], "setup")
        ctx.rec.show()  # the recorder makes the blank disc's files
        blank = ctx.rec.fingerprint()
        r = run_cli(ctx.rec, ["burn", src])
        if kind in REFUSED_KINDS:
            # Never written: the disc stays blank for the operations.
            matched, true = refusal(ctx, r.out, ctx.rec.show(), {})
            if r.status <= 0 or not (matched and true) or ctx.rec.fingerprint() != blank:
                ctx.violation(f"the first burn of a kind that is not written (status {r.status}) "
                              f"was not refused for its kind, or changed the disc: {tail(r.out)}")
                return ctx.violations
        elif r.status != 0:
            ctx.violation(f"the first burn failed: {tail(r.out)}")
            return ctx.violations
        remember(ctx)
    for i, o in enumerate(sc["ops"], 1):
        ctx.step = i
        go_on = image_op(ctx, o, i) if o["op"] == "write-image" else disc_op(ctx, o, i)
        if not go_on:
            break
    return ctx.violations
