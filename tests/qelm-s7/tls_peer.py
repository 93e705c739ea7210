#!/usr/bin/env python3
"""A TLS 1.3 server behind TPKT/COTP framing, as a PLC speaks it, for the
transport tests.

It listens on 127.0.0.1, prints "PORT <n>", answers the ISO-on-TCP connection
request, and then runs TLS with every record in a data TPDU of its own. It
checks that every data TPDU the client sends holds exactly one TLS record and
ends with "RESULT ok" or "RESULT <what went wrong>". Lines on standard input
release the steps that wait (see the modes below).

The TLS server is Python's ssl module, or with --mode gnutls an independent
implementation: gnutls-serv in echo mode behind a relay that frames its byte
stream. Certificates are made afresh in a temporary directory.
"""
import argparse
import os
import selectors
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time

REQUEST = bytes.fromhex("03000024" "1fe0" "0000" "0001" "00" "c0010a" "c1020600" "c210") + b"SIMATIC-ROOT-HMI"
# A connection confirm as a PLC sends it (from a capture).
CONFIRM = bytes.fromhex("030000241fd00009000900c0010ac1020600c21053494d415449432d524f4f542d484d49")

MODES = {
    "echo": "echo application data until the client closes",
    "empty-tpdu": "send an empty data TPDU before the first handshake flight, then echo",
    "tls12": "offer TLS 1.2 only",
    "stall": "after the first message, send the reply's frame up to the middle of the record header, "
             "print STALLED, wait for a line, send the rest, then echo",
    "close": "close the TCP connection right after the handshake",
    "reset": "reset the TCP connection right after the handshake, then print RESET",
    "tiny-tpdus": "send a record of 4000 bytes of 'r' in data TPDUs of one byte each, print SENT, then echo",
    "close-notify": "send a close-notify alert right after the handshake",
    "big-tpdu": "send a data TPDU of 32769 payload bytes right after the handshake",
    "stop-reading": "with a small receive buffer, stop reading after the handshake until a line arrives",
    "gnutls": "relay to gnutls-serv in echo mode",
}


def say(line):
    print(line, flush=True)


def make_certificate(directory):
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=plc"],
                   check=True, capture_output=True)
    return cert, key


def split_records(data):
    """Complete TLS records at the front of data, and the rest."""
    records = []
    while len(data) >= 5:
        end = 5 + struct.unpack(">H", data[3:5])[0]
        if len(data) < end:
            break
        records.append(data[:end])
        data = data[end:]
    return records, data


class Link:
    """One ISO-on-TCP connection from the client."""

    def __init__(self, conn):
        self.conn = conn
        self.problems = []

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            try:
                chunk = self.conn.recv(n - len(data))
            except ConnectionResetError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def read_tpdu(self):
        """The payload of the next data TPDU, checked to be one TLS record; None at the end."""
        header = self.recv_exact(4)
        if header is None:
            return None
        length = struct.unpack(">H", header[2:4])[0]
        rest = self.recv_exact(length - 4)
        if header[:2] != b"\x03\x00" or rest is None or rest[:3] != b"\x02\xf0\x80":
            self.problems.append("bad frame %s" % (header + (rest or b"")).hex())
            return None
        payload = rest[3:]
        records, left = split_records(payload)
        if len(records) != 1 or left:
            self.problems.append("a TPDU of %d bytes holds %d records and %d bytes more"
                                 % (len(payload), len(records), len(left)))
        return payload

    @staticmethod
    def frame(payload):
        return struct.pack(">BBH", 3, 0, len(payload) + 7) + b"\x02\xf0\x80" + payload

    def send_tpdu(self, payload):
        self.conn.sendall(self.frame(payload))

    def send_records(self, data):
        records, left = split_records(data)
        assert not left
        for record in records:
            self.send_tpdu(record)

    def answer_connection_request(self):
        request = self.recv_exact(len(REQUEST))
        if request != REQUEST:
            self.problems.append("connection request %s" % (request or b"").hex())
        self.conn.sendall(CONFIRM)


class TlsServer:
    def __init__(self, link, cert, key, tls12):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        if tls12:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        else:
            context.minimum_version = ssl.TLSVersion.TLSv1_3
        self.link = link
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self):
        self.link.send_records(self.outgoing.read())

    def feed(self):
        payload = self.link.read_tpdu()
        if payload is None:
            return False
        self.incoming.write(payload)
        return True

    def handshake(self, before_first_flight=None):
        while True:
            try:
                self.tls.do_handshake()
                self.flush()
                return True
            except ssl.SSLWantReadError:
                if before_first_flight and self.outgoing.pending:
                    before_first_flight()
                    before_first_flight = None
                self.flush()
                if not self.feed():
                    return False
            except ssl.SSLError:
                self.flush()
                return False

    def receive_message(self):
        """Application data, or None once the client has closed."""
        while True:
            try:
                return self.tls.read(65536)
            except ssl.SSLWantReadError:
                if not self.feed():
                    return None
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return None

    def send_message(self, data):
        self.tls.write(data)
        self.flush()

    def echo(self):
        while True:
            data = self.receive_message()
            if data is None:
                return
            self.send_message(data)


def wait_for_line():
    sys.stdin.readline()


def run_python_server(mode, link, cert, key):
    server = TlsServer(link, cert, key, tls12=(mode == "tls12"))
    empty = (lambda: link.send_tpdu(b"")) if mode == "empty-tpdu" else None
    if not server.handshake(before_first_flight=empty):
        if mode != "tls12":
            link.problems.append("handshake failed")
        return
    if mode == "tls12":
        link.problems.append("a TLS 1.2-only handshake succeeded")
    elif mode in ("echo", "empty-tpdu"):
        server.echo()
    elif mode == "stall":
        first = server.receive_message()
        server.tls.write(first)
        frame = Link.frame(server.outgoing.read())
        link.conn.sendall(frame[:10])
        say("STALLED")
        wait_for_line()
        link.conn.sendall(frame[10:])
        server.echo()
    elif mode == "close":
        link.conn.shutdown(socket.SHUT_RDWR)
    elif mode == "reset":
        link.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        link.conn.close()
        say("RESET")
    elif mode == "tiny-tpdus":
        server.tls.write(b"r" * 4000)
        record = server.outgoing.read()
        link.conn.sendall(b"".join(Link.frame(record[i:i + 1]) for i in range(len(record))))
        say("SENT")
        server.echo()
    elif mode == "close-notify":
        try:
            server.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        server.flush()
        while link.read_tpdu() is not None:
            pass
    elif mode == "big-tpdu":
        link.send_tpdu(b"\x17\x03\x03" + bytes(32766))
        while link.read_tpdu() is not None:
            pass
    elif mode == "stop-reading":
        wait_for_line()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_gnutls(cert, key):
    """gnutls-serv on a free port: (process, port)."""
    for _ in range(5):
        port = free_port()
        process = subprocess.Popen(
            ["gnutls-serv", "--echo", "--crlf", "--quiet", "--disable-client-cert", "--port", str(port),
             "--x509certfile", cert, "--x509keyfile", key, "--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.3"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return process, port
            except OSError:
                time.sleep(0.05)
        process.kill()
        process.wait()
    raise RuntimeError("gnutls-serv did not start")


def relay(link, backend):
    """Client TPDUs to gnutls-serv's byte stream and back, one record per TPDU."""
    selector = selectors.DefaultSelector()
    selector.register(link.conn, selectors.EVENT_READ)
    selector.register(backend, selectors.EVENT_READ)
    pending = b""
    while True:
        for key, _ in selector.select():
            if key.fileobj is link.conn:
                payload = link.read_tpdu()
                if payload is None:
                    return
                backend.sendall(payload)
            else:
                data = backend.recv(65536)
                if not data:
                    return
                records, pending = split_records(pending + data)
                for record in records:
                    link.send_tpdu(record)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", choices=sorted(MODES), default="echo",
                        help="; ".join("%s: %s" % item for item in MODES.items()))
    mode = parser.parse_args().mode
    if mode == "gnutls" and shutil.which("gnutls-serv") is None:
        say("SKIP gnutls-serv is not installed")
        return
    problems = []
    with tempfile.TemporaryDirectory() as directory:
        cert, key = make_certificate(directory)
        gnutls = start_gnutls(cert, key) if mode == "gnutls" else None
        try:
            listener = socket.socket()
            if mode == "stop-reading":
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(20)
            say("PORT %d" % listener.getsockname()[1])
            conn, _ = listener.accept()
            conn.settimeout(20)
            link = Link(conn)
            problems = link.problems
            link.answer_connection_request()
            if gnutls:
                with socket.create_connection(("127.0.0.1", gnutls[1])) as backend:
                    relay(link, backend)
            else:
                run_python_server(mode, link, cert, key)
            conn.close()
        except (OSError, ssl.SSLError) as error:
            problems.append(repr(error))
        finally:
            if gnutls:
                gnutls[0].terminate()
                gnutls[0].wait()
    say("RESULT " + ("; ".join(problems) if problems else "ok"))


if __name__ == "__main__":
    main()
