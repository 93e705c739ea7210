"""TLS over memory BIOs, one TLS record per ISO-on-TCP data TPDU."""
import os
import shutil
import ssl
import subprocess
import tempfile

from .errors import Violation

RECORD_TYPES = (20, 21, 22, 23)


def make_contexts():
    """Server contexts {tls12_only: context} sharing a self-signed EC certificate
    generated just now (the ssl module cannot make keys, the openssl CLI can)."""
    workdir = tempfile.mkdtemp(prefix="plcsim-")
    try:
        key, cert = os.path.join(workdir, "key.pem"), os.path.join(workdir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                        "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "3650", "-subj", "/CN=plcsim"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        contexts = {}
        for only12 in (False, True):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            version = ssl.TLSVersion.TLSv1_2 if only12 else ssl.TLSVersion.TLSv1_3
            ctx.minimum_version = ctx.maximum_version = version
            ctx.load_cert_chain(cert, key)
            contexts[only12] = ctx
        return contexts
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def split_records(data):
    """Cuts a byte stream into complete TLS records; returns (records, rest)."""
    records, pos = [], 0
    while len(data) - pos >= 5:
        size = 5 + int.from_bytes(data[pos + 3:pos + 5], "big")
        if len(data) - pos < size:
            break
        records.append(data[pos:pos + size])
        pos += size
    return records, data[pos:]


def check_single_record(payload):
    """A client TPDU must carry exactly one whole TLS record."""
    if len(payload) < 5 or payload[0] not in RECORD_TYPES:
        raise Violation(f"TPDU of {len(payload)} bytes does not start a TLS record")
    records, rest = split_records(payload)
    if len(records) != 1 or rest:
        raise Violation(f"TPDU carries {len(records)} TLS records and {len(rest)} stray bytes, "
                        "expected exactly one record")


class TlsLink:
    """The server side of one TLS session; bytes in and records out."""

    def __init__(self, context):
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.pending = b""

    def records_out(self):
        self.pending += self.outgoing.read()
        records, self.pending = split_records(self.pending)
        return records

    def handshake(self, record):
        """Feeds one record; returns True once the handshake is complete."""
        self.incoming.write(record)
        try:
            self.tls.do_handshake()
            return True
        except ssl.SSLWantReadError:
            return False
        except ssl.SSLError as exc:
            raise Violation(f"TLS handshake failed: {exc.reason or exc}") from exc

    def decrypt(self, record):
        self.incoming.write(record)
        out = bytearray()
        while True:
            try:
                chunk = self.tls.read(65536)
            except ssl.SSLWantReadError:
                return bytes(out)
            except ssl.SSLZeroReturnError as exc:
                raise Violation("client sent a TLS close-notify") from exc
            except ssl.SSLError as exc:
                raise Violation(f"TLS record refused: {exc.reason or exc}") from exc
            if not chunk:
                return bytes(out)
            out += chunk

    def encrypt(self, data):
        """Encrypts one write; returns the records it produced."""
        self.tls.write(data)
        return self.records_out()

    def close_notify(self):
        """The records of a close-notify alert. unwrap() writes it, then waits for
        the client's alert, which nobody here reads any more."""
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        return self.records_out()
