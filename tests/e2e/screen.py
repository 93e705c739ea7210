"""Screenshots of an X display through `xwd`, read without extra packages.

`Screen.grab()` returns the root window's pixels; `save_png` writes them so a
reviewer can look at each step of a scenario.
"""
import struct
import subprocess
import zlib

_HEADER = struct.Struct(">25I")


class Screen:
    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 per pixel, rows top to bottom

    @classmethod
    def grab(cls):
        data = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
        return cls.from_xwd(data)

    @classmethod
    def from_xwd(cls, data):
        (header_size, version, _format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
         _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb,
         _map_entries, ncolors, *_rest) = _HEADER.unpack_from(data)
        if version != 7 or bits_per_pixel not in (24, 32):
            raise ValueError(f"unsupported xwd image: version {version}, {bits_per_pixel} bits per pixel")
        offset = header_size + ncolors * 12
        if len(data) < offset + bytes_per_line * height:
            raise ValueError("truncated xwd image")
        order = "little" if byte_order == 0 else "big"
        size = bits_per_pixel // 8
        shifts = [(mask, (mask & -mask).bit_length() - 1) for mask in (red_mask, green_mask, blue_mask)]
        rgb = bytearray(width * height * 3)
        standard = byte_order == 0 and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)
        for y in range(height):
            start = offset + y * bytes_per_line
            row = data[start:start + width * size]
            out = y * width * 3
            if standard:  # blue, green, red bytes: swap by slices
                for channel, source in ((0, 2), (1, 1), (2, 0)):
                    rgb[out + channel:out + width * 3:3] = row[source::size]
                continue
            for x in range(width):
                pixel = int.from_bytes(row[x * size:(x + 1) * size], order)
                i = out + x * 3
                rgb[i] = (pixel & shifts[0][0]) >> shifts[0][1]
                rgb[i + 1] = (pixel & shifts[1][0]) >> shifts[1][1]
                rgb[i + 2] = (pixel & shifts[2][0]) >> shifts[2][1]
        return cls(width, height, bytes(rgb))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def count(self, box, predicate):
        """Pixels inside box (x, y, width, height) for which predicate(r, g, b) holds."""
        x0, y0, w, h = box
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if predicate(*self.pixel(x, y)))

    def changed(self, other, box):
        x0, y0, w, h = box
        return any(self.pixel(x, y) != other.pixel(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w))

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            out.write(chunk(b"IEND", b""))
