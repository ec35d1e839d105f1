"""8-bit PNG files written and read without outside libraries, for the
command-line and host tests: enough for the files tarvo, melt and GStreamer
write (grey, grey and alpha, RGB, RGBA; any row filters; no interlacing)."""
import struct
import zlib

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}  # channels -> PNG colour type
_CHANNELS = {colour: channels for channels, colour in _COLOUR_TYPES.items()}


def png_bytes(width, height, pixels, channels=4):
    """A PNG of width x height pixels of the given number of 8-bit channels."""
    stride = width * channels
    rows = b"".join(b"\0" + pixels[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, _COLOUR_TYPES[channels], 0, 0, 0)
    return _SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def decode_png(path):
    """(width, height, channels, pixel bytes) of an 8-bit PNG."""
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
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: PNG with bit depth {depth}, colour type {colour}, interlace {interlace} "
                         "is not read by the tests")
    raw, stride = zlib.decompress(idat), width * channels
    pixels, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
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
    return width, height, channels, bytes(pixels)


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
