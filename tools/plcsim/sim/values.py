"""Values of the program's variables: the declared value, checked and converted
for its type, and the behaviours that make some of them change over time."""
import math
import struct

from . import datatypes as dt
from . import pvalue as pv

_RANGES = {
    pv.USINT: (0, 0xFF), pv.BYTE: (0, 0xFF), pv.SINT: (-0x80, 0x7F),
    pv.UINT: (0, 0xFFFF), pv.WORD: (0, 0xFFFF), pv.INT: (-0x8000, 0x7FFF),
    pv.UDINT: (0, 0xFFFFFFFF), pv.DWORD: (0, 0xFFFFFFFF), pv.DINT: (-0x80000000, 0x7FFFFFFF),
    pv.ULINT: (0, (1 << 64) - 1), pv.LWORD: (0, (1 << 64) - 1), pv.TIMESTAMP: (0, (1 << 64) - 1),
    pv.LINT: (-(1 << 63), (1 << 63) - 1), pv.TIMESPAN: (-(1 << 63), (1 << 63) - 1),
}
DYNAMICS = ("counter", "ramp", "toggle", "sine")




def convert(sdt, raw, strlen=254):
    """The declared JSON value as the Python value of the type; raises ValueError."""
    if sdt == dt.STRING:
        if not isinstance(raw, str):
            raise ValueError(f"a STRING needs a text, not {raw!r}")
        data = raw.encode("latin-1", errors="strict")
        if len(data) > strlen:
            raise ValueError(f"text of {len(data)} characters exceeds STRING[{strlen}]")
        return data
    if sdt == dt.DTL:
        if not isinstance(raw, list) or len(raw) > 8 or not all(isinstance(x, int) for x in raw):
            raise ValueError("a DTL needs a list of up to 8 integers "
                             "[year, month, day, weekday, hour, minute, second, nanosecond]")
        return list(raw) + [0] * (8 - len(raw))
    vtype = dt.value_type(sdt)
    if sdt in (dt.CHAR, dt.WCHAR) and isinstance(raw, str):
        if len(raw) != 1:
            raise ValueError(f"a character needs one character, not {raw!r}")
        raw = ord(raw)
    if vtype == pv.BOOL:
        if raw not in (True, False, 0, 1):
            raise ValueError(f"a Bool needs true or false, not {raw!r}")
        return 1 if raw else 0
    if vtype in (pv.REAL, pv.LREAL):
        if isinstance(raw, bool) or not isinstance(raw, (int, float)):
            raise ValueError(f"a real number is needed, not {raw!r}")
        return float(raw)
    if vtype == pv.WSTRING:
        if not isinstance(raw, str):
            raise ValueError(f"a WSTRING needs a text, not {raw!r}")
        if len(raw) > strlen:
            raise ValueError(f"text of {len(raw)} characters exceeds WSTRING[{strlen}]")
        return raw
    if vtype == pv.BLOB:
        try:
            return bytes.fromhex(raw)
        except (TypeError, ValueError):
            raise ValueError(f"a pointer value needs hex digits, not {raw!r}") from None
    if vtype in _RANGES:
        lo, hi = _RANGES[vtype]
        if isinstance(raw, bool) or not isinstance(raw, int) or not lo <= raw <= hi:
            raise ValueError(f"{raw!r} is not an integer from {lo} to {hi}")
        return raw
    if raw is not None:
        raise ValueError(f"type {dt.NAMES.get(sdt, sdt)} holds no value")
    return None


def default(sdt):
    if sdt == dt.STRING:
        return b""
    if sdt == dt.DTL:
        return [1970, 1, 1, 5, 0, 0, 0, 0]
    vtype = dt.value_type(sdt)
    if vtype in (pv.REAL, pv.LREAL):
        return 0.0
    if vtype == pv.WSTRING:
        return ""
    if vtype == pv.BLOB:
        return bytes(dt.BLOB_SIZES.get(sdt, 4))
    return None if vtype == pv.NULL else 0


def animate(sdt, base, dynamic, elapsed):
    """The value of a changing variable `elapsed` seconds after the start."""
    kind, period = dynamic["kind"], dynamic.get("period", 10.0)
    lo, hi = dynamic.get("range", [0, 100])
    vtype = dt.value_type(sdt)
    if kind == "toggle":
        return (int(elapsed / (period / 2.0)) + (1 if base else 0)) % 2 if vtype == pv.BOOL else base
    if kind == "counter":
        value = (base or 0) + int(elapsed / period * 10)
    elif kind == "ramp":
        value = lo + (hi - lo) * ((elapsed % period) / period)
    else:
        value = lo + (hi - lo) * (0.5 + 0.5 * math.sin(2 * math.pi * elapsed / period))
    if vtype in (pv.REAL, pv.LREAL):
        return float(struct.unpack(">f", struct.pack(">f", value))[0]) if vtype == pv.REAL else value
    if vtype in _RANGES:
        lo_t, hi_t = _RANGES[vtype]
        return lo_t + (int(value) - lo_t) % (hi_t - lo_t + 1)
    return base


def to_pvalue(sdt, value, strlen=254):
    """The PValue a read of a leaf returns."""
    if sdt == dt.STRING:
        chars = list(value) + [0] * (strlen - len(value))
        return pv.Value(pv.USINT, [strlen, len(value)] + chars, pv.ARRAY)
    if sdt == dt.DTL:
        y, mo, d, wd, h, mi, s, ns = value
        raw = struct.pack(">HBBBBBBI", y, mo, d, wd, h, mi, s, ns)
        return pv.Value(pv.STRUCT, pv.Packed(dt.DTL_STRUCT_ID, 0, 0, raw))
    return pv.Value(dt.value_type(sdt), value)
