"""Big-endian integers and the protocol's variable-length quantities.

Everything the simulator puts on the wire or takes off it goes through these
helpers, so the byte-level rules live in one place.
"""
import struct


class WireError(Exception):
    """Input that does not follow the wire format (too short or malformed)."""


def vlq(value):
    """Unsigned VLQ: base-128 groups, most significant first; nine bytes from 2**56."""
    if value < 0 or value >= 1 << 64:
        raise ValueError(f"unsigned VLQ out of range: {value}")
    if value >= 1 << 56:
        groups = [(value >> (8 + 7 * k)) & 0x7F for k in range(7, -1, -1)]
        return bytes(0x80 | g for g in groups) + bytes([value & 0xFF])
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def svlq(value):
    """Signed VLQ in two's complement; bit 6 of the first byte carries the sign."""
    if value < -(1 << 63) or value >= 1 << 63:
        raise ValueError(f"signed VLQ out of range: {value}")
    magnitude = -value if value < 0 else value
    if magnitude >= 1 << 55:
        bits = value & ((1 << 64) - 1)
        groups = [(bits >> (8 + 7 * k)) & 0x7F for k in range(7, -1, -1)]
        return bytes(0x80 | g for g in groups) + bytes([bits & 0xFF])
    n = 1
    while magnitude >= 64 * (128 ** (n - 1)):
        n += 1
    out = []
    for k in range(n):
        group = (value >> (7 * k)) & 0x7F
        out.append(group if k == 0 else 0x80 | group)
    return bytes(reversed(out))


class Reader:
    """A bounded cursor over received bytes; every read checks what remains."""

    def __init__(self, data, pos=0, end=None):
        self.data = bytes(data)
        self.pos = pos
        self.end = len(self.data) if end is None else end

    def remaining(self):
        return self.end - self.pos

    def peek(self):
        if self.pos >= self.end:
            raise WireError("no byte left to look at")
        return self.data[self.pos]

    def take(self, n, what="bytes"):
        if n < 0 or self.remaining() < n:
            raise WireError(f"{what}: need {n} bytes, {self.remaining()} left")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self, what="byte"):
        return self.take(1, what)[0]

    def u16(self, what="u16"):
        return struct.unpack(">H", self.take(2, what))[0]

    def u32(self, what="u32"):
        return struct.unpack(">I", self.take(4, what))[0]

    def u64(self, what="u64"):
        return struct.unpack(">Q", self.take(8, what))[0]

    def vlq(self, what="VLQ"):
        value = 0
        for _ in range(8):
            b = self.u8(what)
            value = (value << 7) | (b & 0x7F)
            if not b & 0x80:
                return value
        return ((value << 8) | self.u8(what)) & ((1 << 64) - 1)

    def vlq32(self, what="VLQ"):
        value = self.vlq(what)
        if value > 0xFFFFFFFF:
            raise WireError(f"{what}: {value} does not fit 32 bits")
        return value

    def svlq(self, what="signed VLQ"):
        b = self.u8(what)
        value = (b & 0x3F) - 64 if b & 0x40 else b & 0x3F
        count = 1
        while b & 0x80 and count < 8:
            b = self.u8(what)
            value = value * 128 + (b & 0x7F)
            count += 1
        if b & 0x80 and count == 8:
            value = value * 256 + self.u8(what)
        value &= (1 << 64) - 1
        return value - (1 << 64) if value >= 1 << 63 else value


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def u64(v):
    return struct.pack(">Q", v)
