#!/usr/bin/env python3
"""Simulated S7CommPlus PLC for tests, benchmarks and trying the program.

The first line on standard output is the bound address (host:port); with
--control-port a second line "control host:port" follows. On SIGTERM or SIGINT,
or when the parent process goes away, the last line is "counters {json}".
Logs go to standard error.
"""
import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim import faults, handlers, program  # noqa: E402
from sim.server import ControlChannel, Server  # noqa: E402


def arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="PLC program (JSON)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one")
    parser.add_argument("--faults", default="{}", help="fault spec as JSON, or @file.json")
    parser.add_argument("--control-port", type=int, default=None,
                        help="also listen for control commands on this port (0: a free one)")
    parser.add_argument("--frame-size", type=int, default=1978,
                        help="largest data frame of a reply, 1 to 1978 bytes")
    parser.add_argument("--recv-buffer", type=int, default=None, metavar="BYTES",
                        help="receive buffer of every connection's socket (SO_RCVBUF): a PLC that "
                             "stops reading soon stalls its client's sends")
    parser.add_argument("--static", action="store_true",
                        help="keep changing values at their declared values")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args(argv)
    if not 1 <= args.frame_size <= 1978:
        parser.error("--frame-size must be 1 to 1978")
    if args.recv_buffer is not None and not 1 <= args.recv_buffer <= 1 << 30:
        parser.error("--recv-buffer must be 1 to 1073741824")
    return args


def main(argv=None):
    args = arguments(argv)
    try:
        plc = program.load(args.program)
        spec = faults.parse(args.faults)
    except (program.ProgramError, faults.FaultError) as exc:
        print(f"plcsim: {exc}", file=sys.stderr)
        return 2
    clock = (lambda: None) if args.static else handlers.wall_clock()
    try:
        server = Server(plc, args.host, args.port, spec, args.verbose, args.frame_size, clock,
                        args.recv_buffer)
    except OSError as exc:
        print(f"plcsim: cannot listen on {args.host}:{args.port}: {exc.strerror or exc}", file=sys.stderr)
        return 2
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    server.start()
    print(server.address, flush=True)
    if args.control_port is not None:
        try:
            control = ControlChannel(server, args.host, args.control_port)
        except OSError as exc:
            server.stop()
            print(f"plcsim: cannot listen on {args.host}:{args.control_port}: {exc.strerror or exc}",
                  file=sys.stderr)
            return 2
        control.start()
        print(f"control {control.address}", flush=True)
    parent = os.getppid()
    while not stop.wait(0.2):
        if os.getppid() != parent:      # the test that started us is gone
            break
    server.stop()
    print("counters " + json.dumps(server.counters(), sort_keys=True), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
