#!/usr/bin/python3
"""Checks the import table of the Windows program: candle.dll by its function names, and
PCANBasic.dll by export ordinals 1, 2, 5 and 6 with no name at all.

Usage: check_imports.py OBJDUMP PROGRAM_EXE
"""
import re
import subprocess
import sys

CANDLE_NAMES = {
    "candle_list_scan", "candle_list_free", "candle_list_length", "candle_dev_get",
    "candle_dev_open", "candle_dev_close", "candle_channel_set_bitrate", "candle_channel_start",
    "candle_channel_stop", "candle_frame_send", "candle_frame_read", "candle_frame_id",
    "candle_frame_is_extended_id", "candle_frame_dlc", "candle_frame_timestamp_us",
}
PCAN_ORDINALS = {1, 2, 5, 6}


def imports_by_library(dump):
    """{library: [(ordinal or None, name or None)]} from objdump -p's import tables."""
    libraries = {}
    current = None
    for line in dump.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            current = libraries.setdefault(named.group(1), [])
            continue
        if current is None:
            continue
        by_ordinal = re.match(r"\s*[0-9a-f]+\s+([0-9a-f]+)\s+<none>\s*$", line)
        by_name = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\w+)\s*$", line)
        if by_ordinal:
            current.append((int(by_ordinal.group(1), 16), None))
        elif by_name:
            current.append((None, by_name.group(1)))
        elif not line.strip() or line.lstrip().startswith("vma:"):
            continue
        else:
            current = None
    return libraries


def main():
    objdump, program = sys.argv[1:3]
    dump = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                          text=True).stdout
    libraries = imports_by_library(dump)
    failures = []
    candle = libraries.get("candle.dll", [])
    if {name for _, name in candle} != CANDLE_NAMES or any(o is not None for o, _ in candle):
        failures.append(f"candle.dll imports {candle}")
    pcan = libraries.get("PCANBasic.dll", [])
    if {o for o, _ in pcan} != PCAN_ORDINALS or any(name is not None for _, name in pcan):
        failures.append(f"PCANBasic.dll imports {pcan}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
