#!/usr/bin/python3
"""Regenerates the six test-pattern images in test-patterns/ with the catalogue's block layouts.

The maker's firmware is not part of this source tree; these images stand in for it with the
exact versions, totals and layouts the catalogue requires. Usage: generate_test_patterns.py [dir]
"""

import os
import sys

from firmware_hex import TEST_PATTERN_MARKER, read_manifest, test_pattern_byte, write_hex

FULL = 4096


def small_blocks(first, step_start):
    """Fifteen 4-byte blocks: first, first+0x20, every 8 bytes from first+0x30 to first+0x88,
    and first+0x1F8."""
    starts = [first, first + 0x20] + list(range(step_start, step_start + 0x59, 8)) + [first + 0x1F8]
    return [(a, 4) for a in starts]


# Contiguous runs of each image, in catalogue order (address, length).
LAYOUTS = [
    [(0x3000, 29 * FULL)],
    [(0x8, 636), (0x5000, 16 * FULL + 3396), (0x26000, 2 * FULL + 4080), (0x2AFE0, 24)],
    [(0x0, 1024), (0x5000, 12 * FULL + 1960), (0x29000, 2 * FULL)]
    + small_blocks(0x2BE00, 0x2BE30) + [(0x1003000, 4)],
    [(0x0, 1024), (0x5000, 12 * FULL + 1196), (0x55000, 2 * FULL)]
    + small_blocks(0x57E00, 0x57E30) + [(0x1003000, 4)],
    [(0x8, 636), (0x5000, 6 * FULL + 1584), (0x12000, 2 * FULL + 4048)],
    [(0x8, 636), (0x5000, 6 * FULL + 980), (0x13000, FULL + 4036)],
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "test-patterns")
    os.makedirs(folder, exist_ok=True)
    entries = read_manifest(os.path.join(here, "catalogue.txt"))
    for number, (entry, layout) in enumerate(zip(entries, LAYOUTS), start=1):
        runs = [(a, bytes(test_pattern_byte(number, a + i) for i in range(n))) for a, n in layout]
        write_hex(os.path.join(folder, entry[1]), runs)
    with open(os.path.join(folder, TEST_PATTERN_MARKER), "w") as marker:
        marker.write("The images in this folder are generated test patterns, not device firmware.\n"
                     "A build that embeds them never writes them into a device.\n"
                     "Regenerate them with ../generate_test_patterns.py.\n")


if __name__ == "__main__":
    main()
