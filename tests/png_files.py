"""8- and 16-bit PNG files written and read without outside libraries, for
the command-line and host tests: enough for the files tarvo, melt and
GStreamer write (grey, grey and alpha, RGB, RGBA; any row filters; no
interlacing)."""
import struct
import zlib

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}  # channels -> PNG colour type
_CHANNELS = {colour: channels for channels, colour in _COLOUR_TYPES.items()}


def png_bytes(width, height, pixels, channels=4, depth=8):
    """A PNG of width x height pixels of the given number of channels, of 8
    bits (pixels: bytes) or 16 (pixels: big-endian pairs of bytes, as
    png16_bytes makes them)."""
    stride = width * channels * depth // 8
    rows = b"".join(b"\0" + pixels[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, depth, _COLOUR_TYPES[channels], 0, 0, 0)
    return _SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def png16_bytes(width, height, samples, channels=4):
    """A 16-bit PNG of the given samples (numbers from 0 to 65535)."""
    return png_bytes(width, height, struct.pack(f">{len(samples)}H", *samples), channels, 16)


def decode_png16(path):
    """(width, height, channels, samples) of an 8- or 16-bit PNG: samples
    are numbers, 0 to 255 or 0 to 65535 as stored, and depth is 8 or 16."""
    width, height, channels, pixels, depth = _decode(path, (8, 16))
    if depth == 8:
        return width, height, channels, list(pixels), depth
    return width, height, channels, list(struct.unpack(f">{len(pixels) // 2}H", pixels)), depth


def decode_png(path):
    """(width, height, channels, pixel bytes) of an 8-bit PNG."""
    return _decode(path, (8,))[:4]


def _decode(path, depths):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != _SIGNATURE:
        raise ValueError(f"{path}: not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = _CHANNELS.get(colour)
    if depth not in depths or channels is None or interlace:
        raise ValueError(f"{path}: PNG with bit depth {depth}, colour type {colour}, interlace {interlace} "
                         "is not read by the tests")
    size = depth // 8  # bytes per sample
    raw, stride = zlib.decompress(idat), width * channels * size
    channels_bytes = channels * size
    pixels, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels_bytes] if i >= channels_bytes else 0
            up, corner = previous[i], previous[i - channels_bytes] if i >= channels_bytes else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        pixels += row
        previous = row
    return width, height, channels, bytes(pixels), depth


def to_rgb(pixels, channels):
    """RGB bytes of grey, grey and alpha, RGB or RGBA pixels (alpha dropped)."""
    if channels == 3:
        return pixels
    if channels == 4:
        return b"".join(pixels[i:i + 3] for i in range(0, len(pixels), 4))
    return bytes(v for g in pixels[::channels] for v in (g, g, g))


def to_rgba(pixels, channels):
    """RGBA bytes of RGB or RGBA pixels (opaque where there is no alpha)."""
    if channels == 4:
        return pixels
    if channels != 3:
        raise ValueError(f"{channels}-channel pixels are not RGB")
    return b"".join(bytes(pixels[i:i + 3]) + b"\xff" for i in range(0, len(pixels), 3))
