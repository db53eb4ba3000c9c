"""Intel HEX reading and writing, and the address-dependent test pattern.

Shared by the test-pattern generator and the build step that embeds the images.
"""

import os

FLASH_BLOCK_BYTES = 4096
TEST_PATTERN_MARKER = "TEST-PATTERNS"


class HexError(Exception):
    """A fault in an input file, located by path and line."""

    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: error: {message}")


def test_pattern_byte(entry, address):
    """The byte a test pattern holds at a flash address: a multiplicative hash of the address,
    so a byte that lands at the wrong address (or in the wrong image) reads differently."""
    x = ((address + entry * 0x01000193) * 2654435761) & 0xFFFFFFFF
    return (x >> 24) ^ (x & 0xFF)


def write_hex(path, runs):
    """Writes runs [(address, bytes)] as Intel HEX: 16-byte data records aligned to 16,
    extended linear address records where the upper 16 address bits change, end record."""
    lines = []
    upper = 0
    for address, data in runs:
        offset = 0
        while offset < len(data):
            a = address + offset
            count = min(16 - (a % 16), len(data) - offset)
            if (a >> 16) != upper:
                upper = a >> 16
                lines.append(_record(0x04, 0, upper.to_bytes(2, "big")))
            lines.append(_record(0x00, a & 0xFFFF, data[offset:offset + count]))
            offset += count
    lines.append(_record(0x01, 0, b""))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def _record(kind, address, payload):
    body = bytes([len(payload), address >> 8, address & 0xFF, kind]) + bytes(payload)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def read_hex(path):
    """Reads an Intel HEX file into {address: (byte, line)}. Raises HexError naming the line of
    the first malformed record or of a byte given twice."""
    memory = {}
    base = 0
    ended = False
    number = 0
    with open(path, "r", newline=None) as source:
        for number, text in enumerate(source, start=1):
            text = text.strip()
            if not text:
                continue
            if ended:
                raise HexError(path, number, "record after the end-of-file record")
            kind, address, payload = _parse_record(path, number, text)
            if kind == 0x00:
                for i, value in enumerate(payload):
                    at = base + address + i
                    if at > 0xFFFFFFFF:
                        raise HexError(path, number, "data beyond the 32-bit address space")
                    if at in memory:
                        raise HexError(path, number, f"address 0x{at:X} given twice "
                                       f"(first on line {memory[at][1]})")
                    memory[at] = (value, number)
            elif kind == 0x01:
                ended = True
            elif kind in (0x02, 0x04):
                if len(payload) != 2:
                    raise HexError(path, number, "address record must carry 2 bytes")
                value = int.from_bytes(payload, "big")
                base = value << 4 if kind == 0x02 else value << 16
            elif kind in (0x03, 0x05):
                pass  # start address: meaningless for a flash image
            else:
                raise HexError(path, number, f"unknown record type 0x{kind:02X}")
    if not ended:
        raise HexError(path, number, "no end-of-file record")
    return memory


def _parse_record(path, number, text):
    if not text.startswith(":"):
        raise HexError(path, number, "record does not start with ':'")
    digits = text[1:]
    if len(digits) % 2 or len(digits) < 10:
        raise HexError(path, number, "record has an odd or too small number of hex digits")
    try:
        raw = bytes.fromhex(digits)
    except ValueError:
        raise HexError(path, number, "record holds a character that is not a hex digit")
    if raw[0] != len(raw) - 5:
        raise HexError(path, number, f"byte count {raw[0]} does not match the record's "
                       f"{len(raw) - 5} data bytes")
    if sum(raw) & 0xFF:
        raise HexError(path, number, "checksum mismatch")
    return raw[3], (raw[1] << 8) | raw[2], raw[4:-1]


def cut_blocks(memory):
    """Cuts the image into blocks: runs of consecutive addresses, split at 4096-byte
    boundaries. Returns [(address, bytes, line of its first byte)] in ascending order."""
    blocks = []
    for at in sorted(memory):
        value, line = memory[at]
        if blocks:
            start, data, _ = blocks[-1]
            if start + len(data) == at and at % FLASH_BLOCK_BYTES != 0:
                data.append(value)
                continue
        blocks.append((at, bytearray([value]), line))
    return blocks


def read_manifest(path):
    """Reads the catalogue list: [(line, file, version, totalBytes, blocks, [types])]."""
    entries = []
    with open(path, "r") as source:
        for number, text in enumerate(source, start=1):
            text = text.split("#", 1)[0].strip()
            if not text:
                continue
            fields = text.split()
            if len(fields) < 5:
                raise HexError(path, number, "expected: file version totalBytes blocks types...")
            try:
                version, total, count = (int(f, 10) for f in fields[1:4])
                types = [int(f, 16) for f in fields[4:]]
            except ValueError:
                raise HexError(path, number, "version, totalBytes and blocks are decimal, "
                               "device types hexadecimal")
            if os.path.basename(fields[0]) != fields[0]:
                raise HexError(path, number, "image file must be a plain name in the HEX folder")
            entries.append((number, fields[0], version, total, count, types))
    return entries
