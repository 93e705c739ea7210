#!/usr/bin/env python3
"""Writes scale programs for the simulated PLC.

    generate.py --blocks 500 --tags 100000 -o big.json    500 blocks sharing 100,000 tags
    generate.py --array 1000000 -o array.json             one block with one array of a million
"""
import argparse
import json
import sys

CYCLE = ("Bool", "Int", "Real", "DInt", "Word", "LReal", "UDInt", "Byte")


def blocks(count, tags):
    per_block, extra = divmod(tags, count)
    out = []
    for b in range(count):
        n = per_block + (1 if b < extra else 0)
        members = [{"name": f"Tag{i:05d}", "type": CYCLE[i % len(CYCLE)]} for i in range(n)]
        out.append({"number": b + 1, "name": f"Block{b + 1:04d}", "members": members})
    return out


def program(count, tags, array):
    datablocks = blocks(count, tags) if count else []
    if array:
        datablocks.append({"number": 65000, "name": "Huge", "members": [
            {"name": "Samples", "type": f"Array[0..{array - 1}] of Real"}]})
    return {"description": f"Scale program: {count} blocks, {tags} tags, array of {array}.",
            "identification": "1;QELM-SIM SCALE ;V1.0",
            "limits": {"max_read": 64, "max_write": 64}, "datablocks": datablocks}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--blocks", type=int, default=0, help="number of data blocks (at most 64999)")
    parser.add_argument("--tags", type=int, default=0, help="tags spread over the blocks")
    parser.add_argument("--array", type=int, default=0, help="elements of one extra array block")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv)
    if not 0 <= args.blocks <= 64999 or args.tags < 0 or args.array < 0 or (args.tags and not args.blocks):
        parser.error("--blocks must be 0 to 64999, and --tags needs at least one block")
    with open(args.output, "w", encoding="utf-8") as f:
        json.dump(program(args.blocks, args.tags, args.array), f, separators=(",", ":"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
