#!/usr/bin/env python3
"""Cuts a rectangle out of an X window dump (xwd, TrueColor, 24 or 32 bits
per pixel) and writes it as a PNG file. Standard library only.

    xwd2png.py DUMP.xwd OUT.png LEFT TOP WIDTH HEIGHT
"""
import struct
import sys
import zlib


def convert(dump: str, out: str, left: int, top: int, width: int, height: int) -> None:
    data = open(dump, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, byte_order = fields[0], fields[7]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    screen_width, screen_height = fields[4], fields[5]
    if left < 0 or top < 0 or left + width > screen_width or top + height > screen_height:
        sys.exit(f"xwd2png: {width}x{height}+{left}+{top} lies outside the "
                 f"{screen_width}x{screen_height} dump")
    pixels = data[header_size + ncolors * 12:]
    step = bits_per_pixel // 8
    order = "<I" if byte_order == 0 else ">I"
    rows = []
    for y in range(top, top + height):
        row = bytearray(b"\0")  # filter type: none
        base = y * bytes_per_line
        for x in range(left, left + width):
            raw = pixels[base + x * step: base + x * step + step]
            value = struct.unpack(order, raw + b"\0" * (4 - step) if byte_order == 0
                                  else b"\0" * (4 - step) + raw)[0]
            row += bytes(((value >> 16) & 255, (value >> 8) & 255, value & 255))
        rows.append(bytes(row))

    def chunk(kind: bytes, body: bytes) -> bytes:
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
           + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    convert(sys.argv[1], sys.argv[2], *(int(a) for a in sys.argv[3:7]))
