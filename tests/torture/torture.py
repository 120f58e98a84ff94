#!/usr/bin/python3
"""Seeded random fault campaigns against korvath-cli and its virtual recorder.

    torture.py [--count N] [--first SEED] [--seed N ...] [--fresh] [--jobs J]
               [--bin DIR] [--keep DIR]

Every scenario (scenario.py) is made from its seed: the medium kind (read from
korvath-vdisc at run time), a chain of operations on one disc and a fault for
each. After every operation campaign.py checks what must hold. A violation is
printed with its seed and scenario; `--seed N` runs that scenario again (the
same kind, operations, files and faults; a fault timed against the running
program may land a little earlier or later). Exits 1 when any scenario broke
an invariant.
"""
import argparse
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from campaign import run_scenario  # noqa: E402
from disc import ABORT_BOUND, RUN_BOUND, media_kinds  # noqa: E402
from scenario import describe, make_scenario  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--count", type=int, default=0, help="scenarios with seeds from --first on")
    ap.add_argument("--first", type=int, default=1, help="the first seed of --count")
    ap.add_argument("--seed", type=int, action="append", default=[], help="run this seed")
    ap.add_argument("--seeds-file", help="a file of seeds, one a line (# comments)")
    ap.add_argument("--fresh", action="store_true", help="add one seed drawn now (printed)")
    ap.add_argument("--jobs", type=int, default=4, help="scenarios at once (default 4)")
    ap.add_argument("--bin", default=os.path.join(here, "../../build/release/bin"))
    ap.add_argument("--keep", help="keep the folder of every failing scenario under KEEP")
    a = ap.parse_args()

    seeds = list(a.seed)
    if a.seeds_file:
        with open(a.seeds_file) as f:
            for line in f:
                line = line.split("#")[0].strip()
                if line:
                    seeds.append(int(line))
    seeds += range(a.first, a.first + a.count)
    if a.fresh:
        fresh = random.SystemRandom().randrange(1, 2**31)
        print(f"torture: fresh seed {fresh}", flush=True)
        seeds.append(fresh)
    seeds = list(dict.fromkeys(seeds))  # each once: a seed has one folder
    if not seeds:
        ap.error("no seeds: give --count, --seed, --seeds-file or --fresh")
    bindir = os.path.abspath(a.bin)
    kinds = media_kinds(os.path.join(bindir, "korvath-vdisc"))
    print(f"torture: {len(seeds)} scenario(s), kinds {' '.join(kinds)}; every run is bounded "
          f"by {RUN_BOUND} s and ends within {ABORT_BOUND} s of an abort", flush=True)

    base = tempfile.mkdtemp(prefix="korvath-torture-",
                            dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    lock = threading.Lock()
    failed = []
    start = time.monotonic()

    def one(seed):
        sc = make_scenario(seed, kinds)
        home = os.path.join(base, str(seed))
        os.makedirs(home)
        t0 = time.monotonic()
        try:
            problems = run_scenario(sc, home, bindir)
        except Exception:
            problems = ["the harness failed: " + traceback.format_exc().strip().replace("\n", " | ")]
        with lock:
            if problems:
                failed.append(seed)
                print(f"VIOLATION {describe(sc)}", flush=True)
                for p in problems:
                    print(f"  - {p}", flush=True)
                print(f"  replay: scripts/torture --seed {seed}", flush=True)
                if a.keep:
                    shutil.copytree(home, os.path.join(a.keep, str(seed)), dirs_exist_ok=True)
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
          + (f"; seeds {' '.join(map(str, sorted(failed)))}" if failed else ""), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
