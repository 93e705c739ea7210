"""ISO-on-TCP: TPKT frames (RFC 1006) carrying COTP class 0 TPDUs (ISO 8073)."""
import struct

from .errors import PeerClosed, Violation

CALLED_TSAP = b"SIMATIC-ROOT-HMI"
MAX_PAYLOAD = 65535 - 7
CR, CC, DT = 0xE0, 0xD0, 0xF0


def recv_exact(sock, n):
    chunks, left = [], n
    while left:
        chunk = sock.recv(min(left, 65536))
        if not chunk:
            raise PeerClosed("peer closed the connection")
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def read_frame(sock):
    """One TPKT frame: returns the bytes after the 4-byte TPKT header."""
    header = recv_exact(sock, 4)
    version, reserved, length = struct.unpack(">BBH", header)
    if version != 3 or reserved != 0 or length < 7:
        raise Violation(f"bad TPKT header {header.hex()}")
    return recv_exact(sock, length - 4)


def data_tpdu(payload):
    """A data TPDU with the end-of-TSDU bit: 03 00 LL LL 02 F0 80 payload."""
    if len(payload) > MAX_PAYLOAD:
        raise ValueError(f"payload of {len(payload)} bytes does not fit one TPKT frame")
    return struct.pack(">BBH", 3, 0, len(payload) + 7) + b"\x02\xf0\x80" + bytes(payload)


def data_payload(cotp):
    """The payload of a received data TPDU; anything else breaks the protocol."""
    if cotp[:3] != b"\x02\xf0\x80":
        raise Violation(f"expected a data TPDU with end of TSDU, got {cotp[:3].hex()}")
    return cotp[3:]


def parse_connection_request(cotp):
    """Checks a CR TPDU; returns (source reference, parameters by code)."""
    if len(cotp) < 7 or cotp[1] & 0xF0 != CR:
        raise Violation(f"expected a connection request, got {cotp[:2].hex()}")
    li = cotp[0]
    if li + 1 != len(cotp):
        raise Violation(f"connection request length indicator {li} does not match {len(cotp) - 1}")
    src_ref = struct.unpack(">H", cotp[4:6])[0]
    params, pos = {}, 7
    while pos < len(cotp):
        if pos + 2 > len(cotp) or pos + 2 + cotp[pos + 1] > len(cotp):
            raise Violation("connection request parameter runs past the TPDU")
        code, size = cotp[pos], cotp[pos + 1]
        params[code] = cotp[pos + 2:pos + 2 + size]
        pos += 2 + size
    called = params.get(0xC2)
    if called != CALLED_TSAP:
        raise Violation(f"connection request for called TSAP {called!r}, expected {CALLED_TSAP!r}")
    return src_ref, params


def connection_confirm(src_ref, params, own_ref):
    """The CC TPDU, echoing the request's TPDU size and TSAPs."""
    body = bytearray([CC]) + struct.pack(">HH", src_ref, own_ref) + b"\x00"
    for code in (0xC0, 0xC1, 0xC2):
        if code in params:
            body += bytes([code, len(params[code])]) + params[code]
    cotp = bytes([len(body)]) + bytes(body)
    return struct.pack(">BBH", 3, 0, len(cotp) + 4) + cotp
