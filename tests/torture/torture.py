#!/usr/bin/python3
"""Seeded random fault campaigns against korvath-cli and its virtual recorder.

    torture.py [--count N] [--first SEED] [--seed [G:]N ...] [--seeds-file F]
               [--generation G] [--kinds K,K|new] [--fresh] [--jobs J]
               [--bin DIR] [--keep DIR]

Every scenario (scenario.py) is made from its seed and the campaign's
generation: the medium kind, a chain of operations on one disc and a fault for
each. After every operation campaign.py checks what must hold. A violation is
printed with its seed and scenario; `--seed N` runs that scenario again (the
same kind, operations, files and faults; a fault timed against the running
program may land a little earlier or later), `--seed G:N` the scenario seed N
had in generation G. Exits 1 when any scenario broke an invariant.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from campaign import run_scenario  # noqa: E402
from disc import ABORT_BOUND, RUN_BOUND, media_kinds  # noqa: E402
from scenario import (GENERATION, GENERATIONS, KINDS_2, describe, make_scenario,  # noqa: E402
                      parse_seed, seed_name)


def read_seeds_file(path):
    """(seed, generation) of every line: "G:SEED", or "SEED" of generation 1
    (the file began with it), then a comment."""
    seeds = []
    with open(path) as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                seeds.append(parse_seed(line, 1))
    return seeds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--count", type=int, default=0, help="scenarios with seeds from --first on")
    ap.add_argument("--first", type=int, default=1, help="the first seed of --count")
    ap.add_argument("--seed", action="append", default=[],
                    help="run this seed ([G:]N: of generation G, by default the current one)")
    ap.add_argument("--seeds-file", help="a file of seeds, one a line (# comments)")
    ap.add_argument("--generation", type=int, default=GENERATION, choices=sorted(GENERATIONS),
                    help=f"the generation of --count and bare --seed (default {GENERATION})")
    ap.add_argument("--kinds", help="of the seeds of --count, take only scenarios of these kinds "
                                    "(comma-separated; 'new': the kinds the generation added); "
                                    "--count counts the scenarios taken")
    ap.add_argument("--fresh", action="store_true", help="add one seed drawn now (printed)")
    ap.add_argument("--jobs", type=int, default=4, help="scenarios at once (default 4)")
    ap.add_argument("--bin", default=os.path.join(here, "../../build/release/bin"))
    ap.add_argument("--keep", help="keep the folder of every failing scenario under KEEP")
    a = ap.parse_args()

    try:
        seeds = [parse_seed(s, a.generation) for s in a.seed]
    except ValueError as e:
        ap.error(f"--seed: {e}")
    if a.seeds_file:
        seeds += read_seeds_file(a.seeds_file)
    if a.kinds:
        wanted = set(KINDS_2 if a.kinds == "new" else a.kinds.split(","))
        unknown = wanted - set(GENERATIONS[a.generation])
        if unknown:
            ap.error(f"--kinds: generation {a.generation} draws no {' '.join(sorted(unknown))}")
        seed, taken = a.first, 0
        while taken < a.count:
            if make_scenario(seed, a.generation)["kind"] in wanted:
                seeds.append((seed, a.generation))
                taken += 1
            seed += 1
    else:
        seeds += [(s, a.generation) for s in range(a.first, a.first + a.count)]
    if a.fresh:
        fresh = random.SystemRandom().randrange(1, 2**31)
        print(f"torture: fresh seed {fresh}", flush=True)
        seeds.append((fresh, GENERATION))
    seeds = list(dict.fromkeys(seeds))  # each once: a seed has one folder
    if not seeds:
        ap.error("no seeds: give --count, --seed, --seeds-file or --fresh")
    bindir = os.path.abspath(a.bin)
    kinds = media_kinds(os.path.join(bindir, "korvath-vdisc"))
    drawn = {k for _, g in seeds for k in GENERATIONS[g]}
    missing = sorted(drawn - set(kinds))
    if missing:
        raise SystemExit(f"torture: the virtual recorder has no {' '.join(missing)}")
    undrawn = [k for k in kinds if not any(k in g for g in GENERATIONS.values())]
    if undrawn:  # a kind the recorder gained joins in a generation of its own
        print(f"torture: no generation draws the kinds {' '.join(undrawn)}", flush=True)
    print(f"torture: {len(seeds)} scenario(s); every run is bounded by {RUN_BOUND} s and ends "
          f"within {ABORT_BOUND} s of an abort", flush=True)

    base = tempfile.mkdtemp(prefix="korvath-torture-",
                            dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    lock = threading.Lock()
    failed = []
    start = time.monotonic()

    def one(seed_generation):
        seed, generation = seed_generation
        name = seed_name(seed, generation)
        sc = make_scenario(seed, generation)
        home = os.path.join(base, name.replace(":", "-"))
        os.makedirs(home)
        t0 = time.monotonic()
        try:
            problems = run_scenario(sc, home, bindir)
        except Exception:
            problems = ["the harness failed: " + traceback.format_exc().strip().replace("\n", " | ")]
        with lock:
            if problems:
                failed.append(name)
                print(f"VIOLATION {describe(sc)}", flush=True)
                for p in problems:
                    print(f"  - {p}", flush=True)
                print(f"  replay: scripts/torture --seed {name}", flush=True)
                if a.keep:
                    # The backing file of a large disc is sparse: copied as it is.
                    os.makedirs(a.keep, exist_ok=True)
                    subprocess.run(["cp", "-a", "--sparse=always", home, a.keep])
            else:
                print(f"ok {describe(sc)} ({time.monotonic() - t0:.1f} s)", flush=True)
        shutil.rmtree(home, ignore_errors=True)

    try:
        with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            list(pool.map(one, seeds))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    took = time.monotonic() - start
    print(f"torture: {len(seeds)} scenarios, {len(failed)} with violations, {took:.0f} s"
          + (f"; seeds {' '.join(sorted(failed, key=order))}" if failed else ""), flush=True)
    return 1 if failed else 0


def order(name):
    seed, generation = parse_seed(name)
    return generation, seed


if __name__ == "__main__":
    sys.exit(main())
