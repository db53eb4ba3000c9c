#!/usr/bin/python3
"""Build step: turns the catalogue list and its Intel HEX images into constant C++ data.

Usage: embed_firmware.py CATALOGUE HEX_DIR OUTPUT.cpp

Each image is cut into blocks at gaps and at 4096-byte boundaries. The step fails, naming file
and line, on a malformed HEX file or an image that breaks the catalogue's rules. The images are
marked as test patterns when the folder holds the marker file or any image equals its pattern.
"""

import os
import sys

from firmware_hex import (TEST_PATTERN_MARKER, HexError, cut_blocks, read_hex, read_manifest,
                          test_pattern_byte)


def load_images(catalogue, hex_dir):
    entries = read_manifest(catalogue)
    if not entries:
        raise HexError(catalogue, 1, "the catalogue lists no image")
    seen_types = {}
    images = []
    for number, (line, name, version, total, count, types) in enumerate(entries, start=1):
        path = os.path.join(hex_dir, name)
        if not os.path.isfile(path):
            raise HexError(catalogue, line, f"image file {path} does not exist")
        for t in types:
            if t in seen_types:
                raise HexError(catalogue, line, f"device type 0x{t:X} already served by the "
                               f"entry on line {seen_types[t]}")
            seen_types[t] = line
        memory = read_hex(path)
        blocks = cut_blocks(memory)
        if not blocks:
            raise HexError(path, 1, "image holds no data")
        actual = sum(len(data) for _, data, _ in blocks)
        if actual != total:
            raise HexError(catalogue, line, f"{name} holds {actual} bytes, the catalogue "
                           f"expects totalBytes {total}")
        if len(blocks) != count:
            raise HexError(catalogue, line, f"{name} cuts into {len(blocks)} blocks, the "
                           f"catalogue expects {count}")
        is_pattern = all(test_pattern_byte(number, a) == v for a, (v, _) in memory.items())
        images.append((version, total, types, blocks, is_pattern))
    return images


def write_source(out, images, test_patterns, hex_dir):
    w = out.write
    w(f"// Generated from {hex_dir} by embed_firmware.py. Do not edit.\n")
    w('#include "devices/firmware/FirmwareCatalogueData.h"\n\nnamespace ztk {\nnamespace {\n\n')
    for number, (_, _, _, blocks, _) in enumerate(images, start=1):
        w(f"const FlashBlock kImage{number}Blocks[] = {{\n")
        for address, data, _ in blocks:
            w(f"    {{0x{address:X}u, {len(data)}u, {{")
            w(",".join(str(b) for b in data))
            w("}},\n")
        w("};\n\n")
    w("}  // namespace\n\n")
    w(f"const FirmwareImage firmwareCatalogue[{len(images)}] = {{\n")
    for number, (version, total, _, _, _) in enumerate(images, start=1):
        w(f"    {{{version}u, {total}u, kImage{number}Blocks}},\n")
    w("};\n\n")
    routes = [(t, n) for n, (_, _, types, _, _) in enumerate(images) for t in types]
    w(f"const FirmwareTypeRoute firmwareTypeRoutes[{len(routes)}] = {{\n")
    for t, n in routes:
        w(f"    {{0x{t:X}u, {n}u}},\n")
    w("};\n\n")
    w(f"const size_t firmwareCatalogueSize = {len(images)};\n")
    w(f"const size_t firmwareTypeRouteCount = {len(routes)};\n")
    w(f"const bool firmwareImagesAreTestPatterns = {'true' if test_patterns else 'false'};\n\n")
    w("}  // namespace ztk\n")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: embed_firmware.py CATALOGUE HEX_DIR OUTPUT.cpp")
    catalogue, hex_dir, output = sys.argv[1:]
    try:
        images = load_images(catalogue, hex_dir)
    except (HexError, OSError) as error:
        sys.exit(str(error))
    marker = os.path.isfile(os.path.join(hex_dir, TEST_PATTERN_MARKER))
    test_patterns = marker or any(image[4] for image in images)
    temporary = output + ".tmp"
    with open(temporary, "w", newline="\n") as out:
        write_source(out, images, test_patterns, hex_dir)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
