"""Grey JPEG files written by hand, for tests about what a JPEG may claim:
the header says any size, and the entropy data is as short or as long as the
test wants. Every block is flat (DC difference 0, no AC coefficients), so a
block costs two bits in a baseline scan and one in a progressive DC scan,
and an empty progressive AC scan covers 32767 blocks a symbol."""
import struct

# One Huffman table of one 1-bit code for the given symbol.
def _one_code_table(table_class, table_id, symbol):
    counts = bytes([1] + [0] * 15)
    body = bytes([table_class << 4 | table_id]) + counts + bytes([symbol])
    return b"\xff\xc4" + struct.pack(">H", 2 + len(body)) + body


def _segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", 2 + len(body)) + body


def _frame(marker, width, height):
    # 8-bit samples, one component (id 1, no subsampling, table 0).
    return _segment(marker, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")


def _scan(ss, se, ah_al=0):
    return _segment(0xDA, b"\x01\x01\x00" + bytes([ss, se, ah_al]))


_QUANT = _segment(0xDB, b"\x00" + bytes([1] * 64))


def exif_orientation(orientation):
    """An APP1 Exif segment holding only an orientation tag."""
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    return _segment(0xE1, b"Exif\x00\x00" + tiff)


def baseline(width, height, data_bytes=None, orientation=None):
    """A baseline JPEG claiming width x height. Its entropy data holds
    data_bytes bytes (default: exactly what the picture needs)."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    needed = (2 * blocks + 7) // 8
    data = bytes(needed if data_bytes is None else data_bytes)
    return (b"\xff\xd8" + (exif_orientation(orientation) if orientation else b"") + _QUANT +
            _frame(0xC0, width, height) + _one_code_table(0, 0, 0x00) + _one_code_table(1, 0, 0x00) +
            _scan(0, 63) + data + b"\xff\xd9")


def progressive(width, height, empty_scans):
    """A progressive JPEG claiming width x height: a DC scan, then
    empty_scans scans of every AC coefficient holding nothing, each repeating
    the last (which libjpeg accepts without a warning)."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    dc = bytes((blocks + 7) // 8)
    # EOB14 (symbol 0xE0) with 14 extra bits: a run of 2^14 + extra blocks.
    runs, left = [], blocks
    while left > 0:
        run = min(left, 32767)
        runs.append(run)
        left -= run
    bits = "".join("0" + format(run - 16384, "014b") if run >= 16384 else _short_run(run) for run in runs)
    bits += "1" * (-len(bits) % 8)
    ac = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    ac = ac.replace(b"\xff", b"\xff\x00")
    out = b"\xff\xd8" + _QUANT + _frame(0xC2, width, height) + _one_code_table(0, 0, 0x00)
    out += _scan(0, 0) + dc + _ac_table_for(runs)
    for _ in range(empty_scans):
        out += _scan(1, 63) + ac
    return out + b"\xff\xd9"


def _short_run(run):
    # The last run, when shorter than 2^14: code 10, the class of its top
    # bit, then the bits below it.
    n = run.bit_length() - 1
    return "10" + (format(run - (1 << n), "0%db" % n) if n else "")


def _ac_table_for(runs):
    # Code 0: EOB14; code 10 (when needed): the class of the last, shorter run.
    symbols = [0xE0]
    last = runs[-1]
    if last < 16384:
        symbols.append((last.bit_length() - 1) << 4)
    counts = bytes([1, len(symbols) - 1] + [0] * 14)
    body = bytes([1 << 4 | 0]) + counts + bytes(symbols)
    return b"\xff\xc4" + struct.pack(">H", 2 + len(body)) + body
