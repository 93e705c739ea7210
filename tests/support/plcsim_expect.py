#!/usr/bin/env python3
"""What a browsing client must find in a simulated PLC's program.

    plcsim_expect.py PROGRAM.json

Walks the program as declared (not the type descriptions the simulator sends)
and prints, one line each, tab-separated:

    program <identification> <max_read>
    block <name> <number> <rid> <type_info_rid> <ok|too_deep|no_type>
    tag <name> <softdatatype> <lid,lid,...> <the value a read returns, PValue hex>

Tags follow their block's line, in member order, array elements with the
outermost index running slowest. Values are those of a simulator started
with --static.
"""
import itertools
import os
import sys

PLCSIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "plcsim")
sys.path.insert(0, PLCSIM)

from sim import datatypes as dt  # noqa: E402
from sim import handlers, program as prog, pvalue as pv, requests as rq  # noqa: E402

MAX_DEPTH = 64


class TooDeep(Exception):
    pass


def walk(desc, name, lids, depth, out):
    if depth >= MAX_DEPTH:
        raise TooDeep()
    for m in desc.members:
        member, path = f"{name}.{m.name}", lids + [m.lid]
        if m.dims:
            if m.struct is None and m.sdt not in dt.BROWSABLE:
                continue
            ranges = [range(lo, lo + count) for lo, count in m.dims]
            for indexes in itertools.product(*ranges):
                element = member + "[" + ",".join(map(str, indexes)) + "]"
                position = m.position(list(indexes))
                if m.struct is not None:
                    walk(m.struct, element, path + [position, 1], depth + 1, out)
                else:
                    out.append((element, m.sdt, path + [position]))
        elif m.struct is not None:
            walk(m.struct, member, path, depth + 1, out)
        elif m.sdt in dt.BROWSABLE:
            out.append((member, m.sdt, path))


def main(path):
    program = prog.load(path)
    session = handlers.Session(program, None, {}, 1, lambda: None)
    lines = [f"program\t{program.identification}\t{program.max_read}"]
    for block in program.blocks + program.areas:
        type_rid = 0 if block.type_info_fails else block.type_rid
        tags, status = [], "ok"
        if block.type_info_fails:
            status = "read_failed"
        elif block.type is None:
            status = "no_type"
        else:
            try:
                walk(block.type, block.name, [], 0, tags)
            except TooDeep:
                tags, status = [], "too_deep"
        lines.append(f"block\t{block.name}\t{block.number}\t{block.rid}\t{type_rid}\t{status}")
        for name, sdt, lids in tags:
            value = session.read(rq.ItemAddress(block.rid, block.subarea, lids))
            lines.append(f"tag\t{name}\t{sdt}\t{','.join(map(str, lids))}\t"
                         f"{pv.encode(value).hex() if value is not None else '-'}")
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
