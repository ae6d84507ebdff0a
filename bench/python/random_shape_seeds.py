"""Finds seeds whose randomized scenario has a shape of
tests/python/client/random_shapes.py, for the fixed seeds of
test_peer_random.py (when the grammar changes, a fixed seed may no longer
draw its shape).

    .venv/bin/python bench/python/random_shape_seeds.py [SHAPE ...] [--count 3] [--below 10000000] [--jobs 8]

Prints, for each shape (all of them by default), the first seeds that draw
it and their scenario. Seeds are searched in blocks, several at a time,
from the first seed of the shape's family (random_shapes.SEARCHED_FROM):
--below counts from there.
"""

import argparse
import os
import pathlib
import sys
from concurrent.futures import ProcessPoolExecutor

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "client"))

from random_plans import draw_scenario  # noqa: E402
from random_shapes import SEARCHED_FROM, SHAPES  # noqa: E402

BLOCK = 20_000


def search(names, first, count):
    """The seeds of [first, first + BLOCK) past the first of each shape's
    family that have the shape, at most `count` of each."""
    found = {name: [] for name in names}
    families = {}
    for name in names:
        families.setdefault(SEARCHED_FROM.get(name, 0), []).append(name)
    for family_first, family_names in families.items():
        for seed in range(family_first + first, family_first + first + BLOCK):
            scenario = draw_scenario(seed)
            for name in family_names:
                if len(found[name]) < count and SHAPES[name](scenario):
                    found[name].append(seed)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("shapes", nargs="*", help=f"shapes (default: all): {', '.join(SHAPES)}")
    parser.add_argument("--count", type=int, default=3, help="seeds per shape (default 3)")
    parser.add_argument("--below", type=int, default=10_000_000,
                        help="search this many seeds of each family (default 10000000)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="blocks at a time (default: the cores)")
    args = parser.parse_args()
    unknown = set(args.shapes) - set(SHAPES)
    if unknown:
        parser.error(f"no such shape: {', '.join(sorted(unknown))}")
    wanted = {name: [] for name in (args.shapes or SHAPES)}
    with ProcessPoolExecutor(args.jobs) as pool:
        for first in range(0, args.below, BLOCK * args.jobs):
            names = [name for name, seeds in wanted.items() if len(seeds) < args.count]
            if not names:
                break
            blocks = range(first, min(args.below, first + BLOCK * args.jobs), BLOCK)
            for found in pool.map(search, [names] * len(blocks), blocks, [args.count] * len(blocks)):
                for name, seeds in found.items():
                    wanted[name] += seeds[:args.count - len(wanted[name])]
    for name, seeds in wanted.items():
        print(f"{name}: {' '.join(map(str, seeds)) or 'none'}")
        for seed in seeds:
            scenario = draw_scenario(seed)
            print(f"  {scenario.line()}\n    " + "\n    ".join(p.line() for p in scenario.palette))
    return 0 if all(wanted.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
