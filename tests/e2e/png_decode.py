"""A small PNG reader for tests: 8-bit truecolour images without interlace,
decoded with zlib and the five row filters, every chunk CRC checked."""

import struct
import zlib


class PngError(Exception):
    pass


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_chunks(data):
    """[(type, payload)] of a PNG file, after checking the signature and CRCs."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise PngError("bad signature")
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        payload = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + payload) != crc:
            raise PngError("bad CRC in %r" % kind)
        chunks.append((kind.decode("ascii"), payload))
        pos += 12 + length
    return chunks


def decode_png(data):
    """(width, height, rows): rows[y] is a bytes object of width * 3 RGB bytes."""
    chunks = read_chunks(data)
    if chunks[0][0] != "IHDR" or chunks[-1][0] != "IEND":
        raise PngError("chunks %r" % [k for k, _ in chunks])
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 2, 0):
        raise PngError("not 8-bit RGB: %r" % ((depth, colour, interlace),))
    raw = zlib.decompress(b"".join(p for k, p in chunks if k == "IDAT"))
    stride = width * 3
    if len(raw) != height * (stride + 1):
        raise PngError("%d raw bytes for %dx%d" % (len(raw), width, height))
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prior[i]
            c = prior[i - 3] if i >= 3 else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            elif kind == 4:
                pred = _paeth(a, b, c)
            else:
                raise PngError("filter type %d" % kind)
            line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, rows
