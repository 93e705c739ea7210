"""The listener: accepts connections, runs each on its own thread, counts
requests per function code and answers the optional control channel."""
import json
import socket
import sys
import threading

from . import faults as fault_spec
from . import tlslink
from .catalog import Catalog
from .connection import Connection
from .requests import function_name


def _address(listener):
    host, port = listener.getsockname()[:2]
    return f"{host}:{port}"


def _listen(host, port, backlog, recv_buffer=None):
    """A listening TCP socket. A receive buffer is set before listen: accepted
    sockets inherit it, and the window TCP offers follows it."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if recv_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, recv_buffer)
        sock.bind((host, port))
        sock.listen(backlog)
    except OSError:
        sock.close()
        raise
    return sock


def _accept_forever(listener, name, handle):
    """Hands every accepted socket to handle until the listener closes."""
    def loop():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            handle(sock)
    threading.Thread(target=loop, name=name, daemon=True).start()


class Server:
    def __init__(self, program, host="127.0.0.1", port=0, faults=None, verbose=False,
                 frame_size=1978, clock=None, recv_buffer=None):
        self.program, self.catalog = program, Catalog(program)
        self.verbose, self.frame_size, self.clock = verbose, frame_size, clock or (lambda: None)
        self.contexts = tlslink.make_contexts()
        self._faults = faults or {}
        self._lock = threading.Lock()
        self._counters = {}
        self._item_counts = {}
        self._violations = []
        self._sockets = set()
        self._connections = 0
        self.listener = _listen(host, port, 16, recv_buffer)
        self._closing = False

    @property
    def address(self):
        return _address(self.listener)

    def log(self, text):
        with self._lock:
            print(f"plcsim: {text}", file=sys.stderr, flush=True)

    # ------------------------------------------------------------ shared state
    def fault_spec(self):
        with self._lock:
            return self._faults

    def set_faults(self, spec):
        with self._lock:
            self._faults = spec

    def count(self, function_code):
        name = function_name(function_code)
        with self._lock:
            self._counters[name] = self._counters.get(name, 0) + 1

    def count_items(self, function_code, items):
        """Remembers how many items each variable request carried, in order."""
        name = function_name(function_code)
        with self._lock:
            self._item_counts.setdefault(name, []).append(items)

    def item_counts(self, name):
        with self._lock:
            return list(self._item_counts.get(name, []))

    def record_violation(self, reason):
        """Remembers why a connection was closed for a broken rule."""
        with self._lock:
            self._violations.append(reason)

    def violations(self):
        with self._lock:
            return list(self._violations)

    def counters(self):
        with self._lock:
            return dict(sorted(self._counters.items()), connections=self._connections)

    def reset_counters(self):
        with self._lock:
            self._counters, self._connections, self._item_counts, self._violations = {}, 0, {}, []

    def forget(self, sock):
        with self._lock:
            self._sockets.discard(sock)

    # ------------------------------------------------------------ threads
    def start(self):
        _accept_forever(self.listener, "accept", self._accepted)

    def _accepted(self, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            if self._closing:
                sock.close()
                return
            self._connections += 1
            index = self._connections
            self._sockets.add(sock)
        threading.Thread(target=Connection(self, sock, index).run,
                         name=f"connection-{index}", daemon=True).start()

    def stop(self):
        with self._lock:
            self._closing = True
            sockets = list(self._sockets)
        self.listener.close()
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class ControlChannel:
    """Line commands on a second port, one JSON answer per line:
    `counters`, `items <function>`, `violations`, `reset`, `faults <json>`."""

    def __init__(self, server, host="127.0.0.1", port=0):
        self.server = server
        self.listener = _listen(host, port, 4)

    @property
    def address(self):
        return _address(self.listener)

    def start(self):
        _accept_forever(self.listener, "control",
                        lambda sock: threading.Thread(target=self._serve, args=(sock,), daemon=True).start())

    def _serve(self, sock):
        with sock, sock.makefile("rw", encoding="utf-8", newline="\n") as stream:
            for line in stream:
                stream.write(json.dumps(self.command(line.strip()), sort_keys=True) + "\n")
                stream.flush()

    def command(self, line):
        verb, _, rest = line.partition(" ")
        if verb == "counters":
            return self.server.counters()
        if verb == "items":
            return self.server.item_counts(rest)
        if verb == "violations":
            return self.server.violations()
        if verb == "reset":
            self.server.reset_counters()
            return {"ok": True}
        if verb == "faults":
            try:
                self.server.set_faults(fault_spec.parse(rest or "{}"))
            except fault_spec.FaultError as exc:
                return {"error": str(exc)}
            return {"ok": True}
        return {"error": f"unknown command {verb!r}; use counters, items <function>, violations, "
                          "reset or faults <json>"}
