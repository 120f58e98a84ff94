"""A torture scenario made from a seed: the medium kind, the operations done
one after the other on one disc, the files each writes and the fault that
strikes each. Everything here is chosen by random.Random(seed), so that one
seed always makes the same scenario; what it does is in campaign.py.
"""
import random

# Operations and how often each is drawn.
OPERATIONS = [("burn", 3), ("append", 4), ("new-session", 2), ("erase", 2),
              ("burn-image", 2), ("write-image", 2)]

# Drive faults: (configuration option, opcode the trace names, weight). "{op}"
# is an opcode drawn from the commands of a recording; "{lba}" a block of the
# session the operation writes.
RECORDING_OPCODES = ["2A", "35", "5B", "51", "52", "55", "5A", "46", "A1", "04", "53", "00"]
DRIVE_FAULTS = [
    ("mediumerror={lba}", "2a", 5),
    ("corrupt={lba}", None, 3),  # burnt with --verify: the read-back must find it
    ("busy={op}:{n}", "{op}", 2),
    ("longwrite={op}:{n}", "{op}", 2),
    ("formatting={op}:{n}", "{op}", 1),
    ("inprogress={op}:{n}", None, 2),
    ("unitattention", None, 1),
    ("mediachanged", None, 1),
]

# Other faults and their weights.
FAULTS = [("none", 4), ("drive", 8), ("kill", 3), ("sigint", 3), ("source", 3), ("tray", 2)]
SOURCE_CHANGES = ["shrink", "grow", "vanish", "unreadable"]

NAMES = ["a.txt", "b.bin", "c", "Notes.md", "dir/d.dat", "dir/e", "dir/sub/f.txt", "g h.txt"]
SIZES = [0, 1, 2047, 2048, 2049, 70000, 300000, 1500000]


def weighted(rng, table):
    total = sum(row[-1] for row in table)
    x = rng.uniform(0, total)
    for row in table:
        x -= row[-1]
        if x <= 0:
            return row
    return table[-1]


def moment(rng):
    """When a signal or a change strikes, in seconds after the start: before
    the first write, amid the data, or during the closing."""
    phase = rng.choice(["start", "data", "closing"])
    if phase == "start":
        return round(rng.uniform(0.0, 0.03), 3)
    if phase == "data":
        return round(rng.uniform(0.03, 0.5), 3)
    return round(rng.uniform(0.5, 6.0), 3)


def files(rng, big):
    chosen = rng.sample(NAMES, rng.randint(1, 4))
    out = [(n, rng.choice(SIZES)) for n in chosen]
    if big:  # long enough to be changed while it is read
        out.append(("big.bin", rng.randint(24, 48) * 1000000))
    return out


def make_fault(rng, op):
    name = weighted(rng, FAULTS)[0]
    if op == "write-image":
        name = rng.choice(["none", "kill", "sigint", "source", "diskfull", "diskfull"])
    if op == "erase" and name == "source":
        name = "none"
    if name == "none":
        return {"type": "none"}
    if name == "drive":
        option, traced, _ = weighted(rng, DRIVE_FAULTS)
        opcode = rng.choice(RECORDING_OPCODES)
        n = rng.choice([1, 2, 3, 10, 1000])
        return {"type": "drive",
                "option": option.format(op=opcode, n=n, lba="{lba}"),
                "lba_offset": rng.choice([0, 16, 17, 20, 100, 500, 1000, 5000]),
                "traced": traced.format(op=opcode).lower() if traced else None}
    if name in ("kill", "sigint"):
        return {"type": name, "at": moment(rng), "twice": rng.random() < 0.3}
    if name == "source":
        return {"type": "source", "change": rng.choice(SOURCE_CHANGES), "at": moment(rng)}
    if name == "diskfull":
        return {"type": "diskfull", "kib": rng.choice([64, 512, 2048, 8192])}
    return {"type": "tray", "action": rng.choice(["eject", "replace"]), "at": moment(rng)}


def make_scenario(seed, kinds):
    rng = random.Random(seed)
    kind = rng.choice(kinds)
    ops = []
    for _ in range(rng.randint(1, 3)):
        op = weighted(rng, OPERATIONS)[0]
        fault = make_fault(rng, op)
        ops.append({
            "op": op,
            "fault": fault,
            "verify": rng.random() < 0.3 or "corrupt" in fault.get("option", ""),
            "udf": rng.random() < 0.3,
            "close": rng.random() < 0.1,
            "full": rng.random() < 0.3,
            "files": files(rng, fault["type"] == "source"),
            "existing_image": rng.random() < 0.5,
        })
    return {"seed": seed, "kind": kind, "setup": rng.random() < 0.6,
            "setup_files": files(rng, False), "ops": ops}


def describe(sc):
    parts = [f"seed {sc['seed']}: {sc['kind']}", "after a first burn" if sc["setup"] else "blank"]
    for o in sc["ops"]:
        f = o["fault"]
        text = o["op"] + (" --verify" if o["verify"] and o["op"] != "erase" else "")
        text += " --close-disc" if o["close"] and o["op"] not in ("erase", "write-image") else ""
        detail = {k: v for k, v in f.items() if k != "type" and v is not None}
        text += f" [{f['type']}{' ' + str(detail) if detail else ''}]"
        parts.append(text)
    return "; ".join(parts)
