"""A torture scenario made from a seed: the medium kind, the operations done
one after the other on one disc, the files each writes and the fault that
strikes each. Everything here is chosen by random.Random(seed), so that one
seed always makes the same scenario; what it does is in campaign.py.

The campaign has generations. A seed found a fault in the scenario of its
generation, and replays that one for good: a later generation only adds draws
of its own beside the ones before (generation 2 takes the kinds of the Blu-ray
discs and the double-layer DVDs from a random.Random of its own), so the
draws of generation 1 stay what they were.
"""
import random

# The medium kinds of the first generation, in their order: the first draw of
# every scenario picks from these.
KINDS_1 = ["cd-rom", "cd-r", "cd-rw", "dvd-rom", "dvd-r", "dvd-rw", "dvd-rw-ro", "dvd-ram",
           "dvd+rw", "dvd+r", "dvd+r-dl"]
# The kinds generation 2 adds: the Blu-ray discs, the double-layer DVDs, and
# the two kinds that are refused (a BD-R in random recording, a DVD-R DL in
# layer jump recording), each as often as a kind of generation 1.
KINDS_2 = ["dvd-r-dl", "dvd+rw-dl", "bd-rom", "bd-r", "bd-r-dl", "bd-r-tl", "bd-re", "bd-re-dl",
           "bd-r-rrm", "dvd-r-dl-jump"]
GENERATIONS = {1: KINDS_1, 2: KINDS_1 + KINDS_2}
GENERATION = max(GENERATIONS)  # the generation of a seed given without one
# Kinds that are not written at all: every operation on them must be refused.
REFUSED_KINDS = {"bd-r-rrm", "dvd-r-dl-jump"}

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


def new_kind(seed, generation):
    """The kind a later generation draws for the seed, or None where the seed
    keeps the kind of generation 1."""
    if generation < 2:
        return None
    rng = random.Random(f"kind-2/{seed}")
    if rng.random() < len(KINDS_2) / len(GENERATIONS[2]):
        return rng.choice(KINDS_2)
    return None


def make_scenario(seed, generation=GENERATION):
    rng = random.Random(seed)
    kind = rng.choice(KINDS_1)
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
    return {"seed": seed, "generation": generation, "kind": new_kind(seed, generation) or kind,
            "setup": rng.random() < 0.6, "setup_files": files(rng, False), "ops": ops}


def seed_name(seed, generation):
    """A seed as --seed takes it: bare in the current generation, G:SEED else."""
    return str(seed) if generation == GENERATION else f"{generation}:{seed}"


def parse_seed(text, generation=GENERATION):
    """(seed, generation) of "SEED" (in `generation`) or "G:SEED"."""
    g, _, s = text.strip().rpartition(":")
    g = int(g) if g else generation
    if g not in GENERATIONS:
        raise ValueError(f"no generation {g} (there are {', '.join(map(str, GENERATIONS))})")
    return int(s), g


def describe(sc):
    parts = [f"seed {seed_name(sc['seed'], sc['generation'])}: {sc['kind']}",
             "after a first burn" if sc["setup"] else "blank"]
    for o in sc["ops"]:
        f = o["fault"]
        text = o["op"] + (" --verify" if o["verify"] and o["op"] != "erase" else "")
        text += " --close-disc" if o["close"] and o["op"] not in ("erase", "write-image") else ""
        detail = {k: v for k, v in f.items() if k != "type" and v is not None}
        text += f" [{f['type']}{' ' + str(detail) if detail else ''}]"
        parts.append(text)
    return "; ".join(parts)
