#!/usr/bin/python3
"""The firmware embedding build step: faulty HEX files and catalogues fail it with a message that
names file and line; the test-pattern mark; the generator reproduces the committed images."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

FIRMWARE = sys.argv.pop(1)
CATALOGUE = os.path.join(FIRMWARE, "catalogue.txt")
PATTERNS = os.path.join(FIRMWARE, "test-patterns")
FERROX = "ferrox-0x123.hex"


def embed(catalogue, hex_dir, out):
    return subprocess.run(["/usr/bin/python3", os.path.join(FIRMWARE, "embed_firmware.py"),
                           catalogue, hex_dir, out], capture_output=True, text=True)


class EmbedFirmware(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.hex_dir = os.path.join(self.tmp, "hex")
        shutil.copytree(PATTERNS, self.hex_dir)
        self.out = os.path.join(self.tmp, "data.cpp")
        self.catalogue = os.path.join(self.tmp, "catalogue.txt")
        shutil.copy(CATALOGUE, self.catalogue)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def lines(self, name=FERROX):
        with open(os.path.join(self.hex_dir, name)) as f:
            return f.read().splitlines()

    def write(self, lines, name=FERROX):
        with open(os.path.join(self.hex_dir, name), "w") as f:
            f.write("\n".join(lines) + "\n")

    def assert_fails(self, path, line, words):
        result = embed(self.catalogue, self.hex_dir, self.out)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"{path}:{line}: error:", result.stderr)
        self.assertIn(words, result.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_malformed_records_name_file_and_line(self):
        def flip_checksum(r):
            return r[:-2] + f"{(int(r[-2:], 16) ^ 1):02X}"
        cases = [
            ("checksum", lambda r: flip_checksum(r), "checksum mismatch"),
            ("colon", lambda r: r[1:], "does not start with ':'"),
            ("hex digit", lambda r: r[:5] + "G" + r[6:], "not a hex digit"),
            ("odd", lambda r: r[:-1], "odd or too small"),
            ("count", lambda r: ":0F" + r[3:], "byte count"),
        ]
        for name, damage, words in cases:
            with self.subTest(name):
                lines = self.lines()
                self.write(lines[:6] + [damage(lines[6])] + lines[7:])
                self.assert_fails(os.path.join(self.hex_dir, FERROX), 7, words)
                self.write(lines)

    def test_structure_faults_name_file_and_line(self):
        lines = self.lines()
        with self.subTest("no end record"):
            self.write(lines[:-1])
            self.assert_fails(os.path.join(self.hex_dir, FERROX), len(lines) - 1,
                              "no end-of-file record")
        with self.subTest("data after the end"):
            self.write(lines + [lines[3]])
            self.assert_fails(os.path.join(self.hex_dir, FERROX), len(lines) + 1,
                              "after the end-of-file record")
        with self.subTest("a byte given twice"):
            self.write(lines[:4] + [lines[3]] + lines[4:])
            self.assert_fails(os.path.join(self.hex_dir, FERROX), 5, "given twice")

    def test_broken_catalogue_invariants_name_the_catalogue_line(self):
        lines = self.lines()
        with self.subTest("a record missing changes the total"):
            self.write(lines[:10] + lines[11:])
            self.assert_fails(self.catalogue, 9, "totalBytes 34324")
        self.write(lines)
        with self.subTest("a wrong block count"):
            with open(CATALOGUE) as f:
                text = f.read()
            with open(self.catalogue, "w") as f:
                f.write(text.replace("34324  10", "34324  11"))
            self.assert_fails(self.catalogue, 9, "expects 11")
        with self.subTest("a type served twice"):
            with open(self.catalogue, "w") as f:
                f.write(text.replace("34324  10  0x123", "34324  10  0x110"))
            self.assert_fails(self.catalogue, 9, "0x110 already served")

    def test_test_pattern_mark(self):
        def marked():
            result = embed(self.catalogue, self.hex_dir, self.out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(self.out) as f:
                return "firmwareImagesAreTestPatterns = true" in f.read()

        self.assertTrue(marked())
        os.remove(os.path.join(self.hex_dir, "TEST-PATTERNS"))
        self.assertTrue(marked(), "pattern bytes alone mark the images")
        # Another image in the same form (one byte changed in every file) is not marked.
        for name in os.listdir(self.hex_dir):
            lines = self.lines(name)
            record = lines[1]
            data = bytearray.fromhex(record[1:-2])
            data[4] ^= 0xFF
            data.append((-sum(data)) & 0xFF)
            self.write(lines[:1] + [":" + data.hex().upper()] + lines[2:], name)
        self.assertFalse(marked())

    def test_generator_reproduces_the_committed_images(self):
        folder = os.path.join(self.tmp, "regenerated")
        subprocess.run(["/usr/bin/python3", os.path.join(FIRMWARE, "generate_test_patterns.py"),
                        folder], check=True)
        names = sorted(os.listdir(PATTERNS))
        self.assertEqual(sorted(os.listdir(folder)), names)
        _, mismatch, errors = filecmp.cmpfiles(PATTERNS, folder, names, shallow=False)
        self.assertEqual(mismatch + errors, [])


if __name__ == "__main__":
    unittest.main()
