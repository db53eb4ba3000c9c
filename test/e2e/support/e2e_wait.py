"""Waiting helpers shared by the process-level test scripts."""

import os
import threading
import time

# Guards against a hung program, not measurements.
PATIENCE_S = 30


def wait_until(condition, timeout=PATIENCE_S, what="condition", interval=0.02):
    """Returns condition()'s first true value; fails the test when timeout passes first."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class OutputReader:
    """Collects a pipe's bytes on a thread of its own, so the child never blocks on a full pipe."""

    def __init__(self, stream):
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        while chunk := os.read(stream.fileno(), 65536):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data

    def wait_for(self, wanted, timeout=PATIENCE_S):
        wait_until(lambda: wanted in self.text(), timeout, f"{wanted!r} in {self.text()[-500:]!r}")
