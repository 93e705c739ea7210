"""S7CommPlus frames inside TLS: 72, version, 16-bit length, data; a message is
one or more data frames closed by an end frame (72, version, 00 00)."""
import struct
from dataclasses import dataclass

from .errors import Violation
from .wire import Reader, WireError

MARKER = 0x72
SYSTEM_EVENT = 0xFE
CLIENT_MAX_DATA = 987
SERVER_MAX_DATA = 1978
OP_REQUEST, OP_RESPONSE, OP_NOTIFICATION = 0x31, 0x32, 0x33


def frame(version, data):
    return struct.pack(">BBH", MARKER, version, len(data)) + bytes(data)


def end_frame(version):
    return struct.pack(">BBH", MARKER, version, 0)


def message_writes(version, data, max_data=SERVER_MAX_DATA):
    """The writes of one message: a data frame each, the last with the end frame."""
    pieces = [data[i:i + max_data] for i in range(0, len(data), max_data)] or [b""]
    writes = [frame(version, p) for p in pieces]
    writes[-1] += end_frame(version)
    return writes


@dataclass
class RequestHeader:
    function_code: int
    sequence: int
    session_id: int


def parse_request_header(reader):
    opcode = reader.u8("opcode")
    reserved1 = reader.u16("reserved")
    function_code = reader.u16("function code")
    reserved2 = reader.u16("reserved")
    sequence = reader.u16("sequence number")
    session_id = reader.u32("session id")
    if opcode != OP_REQUEST:
        raise Violation(f"request opcode 0x{opcode:02X}, expected 0x31")
    if reserved1 or reserved2:
        raise Violation(f"request header reserved bytes {reserved1:04X} {reserved2:04X} are not zero")
    return RequestHeader(function_code, sequence, session_id)


def response_header(function_code, sequence, opcode=OP_RESPONSE):
    return struct.pack(">BHHHH", opcode, 0, function_code, 0, sequence)


class RequestAssembler:
    """Collects the client's messages from decrypted TLS records.

    Each record must hold whole frames; a message's end frame must share the
    record of its last data frame, as the client writes them together.
    """

    def __init__(self):
        self.data, self.version, self.frames = bytearray(), None, 0

    def feed_record(self, plain):
        messages, reader = [], Reader(plain)
        last_was_data = False
        while reader.remaining():
            try:
                marker, version, length = reader.u8(), reader.u8(), reader.u16()
                body = reader.take(length)
            except WireError as exc:
                raise Violation(f"frame split across TLS records ({exc})") from exc
            if marker != MARKER:
                raise Violation(f"frame marker 0x{marker:02X}, expected 0x72")
            if version not in (1, 2, 3):
                raise Violation(f"frame protocol version {version} from the client")
            if self.version is not None and version != self.version:
                raise Violation(f"frame version {version} inside a message of version {self.version}")
            if length > CLIENT_MAX_DATA:
                raise Violation(f"data frame of {length} bytes, the client may send at most {CLIENT_MAX_DATA}")
            if length == 0:
                if not self.frames:
                    raise Violation("end frame without a data frame")
                if not last_was_data:
                    raise Violation("end frame not in the TPDU of the message's last data frame")
                messages.append((self.version, bytes(self.data)))
                self.data, self.version, self.frames = bytearray(), None, 0
                last_was_data = False
                continue
            self.data += body
            self.version = version
            self.frames += 1
            last_was_data = True
        return messages
