#!/usr/bin/python3
"""The built ztk-device-manager as a user starts it: its console lines, Esc on a pipe, and a run
in a terminal that must get its settings back however the program ends.

Usage: process_test.py PROGRAM [unittest arguments]
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

PROGRAM = ""

BANNER = (b"Zentrik FRC RoboRIO Library\n"
          b"Version 2026.3.28\n\n"
          b"Point web browser to http://127.0.0.1:5812 to access Zentrik device management page.\n\n")
NO_ADAPTER = b"No compatible CAN interface detected\n"
EXITING = b"Exiting\n"
ESC = b"\x1b"

# Guards against a hung program, not measurements: a healthy run answers within milliseconds.
PATIENCE_S = 15
# How long a run must go on after input that must not end it.
STILL_RUNNING_AFTER_S = 0.5


def program_env():
    # No X display: only the input under test may end the run.
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return env


def read_until(fd, wanted, output=b""):
    """Reads fd until wanted appears in the output; returns everything read."""
    deadline = time.monotonic() + PATIENCE_S
    while wanted not in output:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError(f"no {wanted!r} in {output!r}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise AssertionError(f"output ended before {wanted!r}: {output!r}")
            output += chunk
    return output


class PipeRunTest(unittest.TestCase):
    """Standard input and output are pipes, as under CI."""

    def start(self):
        # A session of its own: the program has no controlling terminal, as under CI.
        process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   env=program_env(), start_new_session=True)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()
        if process.stdin and not process.stdin.closed:
            process.stdin.close()

    def test_banner_and_adapter_line_come_at_once_and_esc_ends_the_run(self):
        process = self.start()
        shown = read_until(process.stdout.fileno(), NO_ADAPTER)
        # Flushed line by line: all of it is readable while the program still runs.
        self.assertEqual(shown, BANNER + NO_ADAPTER)
        self.assertIsNone(process.poll())

        process.stdin.write(b"some keys" + ESC)
        process.stdin.flush()
        self.assertEqual(process.wait(timeout=PATIENCE_S), 0)
        self.assertEqual(process.stdout.read(), EXITING)

    def test_end_of_input_does_not_end_the_run(self):
        process = self.start()
        read_until(process.stdout.fileno(), NO_ADAPTER)
        process.stdin.write(b"q\n")
        process.stdin.close()
        time.sleep(STILL_RUNNING_AFTER_S)
        self.assertIsNone(process.poll(), "the run ended at the end of its input")
        process.terminate()
        process.wait(timeout=PATIENCE_S)
        self.assertNotIn(b"Exiting", process.stdout.read())


class TerminalRunTest(unittest.TestCase):
    """The program runs in a terminal (a pseudo-terminal it has as its controlling terminal)."""

    def setUp(self):
        self.master, self.terminal = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.terminal)
        self.settings_before = termios.tcgetattr(self.terminal)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen([PROGRAM], stdin=self.terminal, stdout=self.terminal,
                                        stderr=self.terminal, env=program_env(),
                                        preexec_fn=take_terminal)
        self.addCleanup(self.stop)
        # The terminal turns \n into \r\n on output.
        self.output = read_until(self.master, NO_ADAPTER.replace(b"\n", b"\r\n"))
        self.wait_for_key_mode()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def wait_for_key_mode(self):
        """Waits until keys reach the program one by one, unechoed: it reads the keyboard."""
        deadline = time.monotonic() + PATIENCE_S
        while True:
            lflag = termios.tcgetattr(self.terminal)[3]
            if not lflag & (termios.ICANON | termios.ECHO):
                return
            self.assertLess(time.monotonic(), deadline, "terminal never left line mode")
            time.sleep(0.01)

    def test_esc_ends_the_run_and_gives_the_terminal_back(self):
        os.write(self.master, b"\x1b[A")  # an arrow key is no Esc
        time.sleep(STILL_RUNNING_AFTER_S)
        self.assertIsNone(self.process.poll(), "an arrow key ended the run")

        os.write(self.master, ESC)
        self.assertEqual(self.process.wait(timeout=PATIENCE_S), 0)
        self.assertIn(b"Exiting\r\n", read_until(self.master, b"Exiting\r\n", self.output))
        self.assertEqual(termios.tcgetattr(self.terminal), self.settings_before)

    def test_ctrl_c_ends_the_run_at_once_and_gives_the_terminal_back(self):
        os.write(self.master, b"\x03")
        self.assertEqual(self.process.wait(timeout=PATIENCE_S), -signal.SIGINT)
        self.assertEqual(termios.tcgetattr(self.terminal), self.settings_before)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class DisplayRunTest(unittest.TestCase):
    """An X display is open: Esc pressed in any of its windows ends the run."""

    def setUp(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"],
                                       pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(self.stop, self.server)
        number = read_until(read_end, b"\n").strip().decode()
        os.close(read_end)
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=self.env, start_new_session=True)
        self.addCleanup(self.stop, self.process)
        read_until(self.process.stdout.fileno(), NO_ADAPTER)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdin, process.stdout):
            if stream:
                stream.close()

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True)

    def test_esc_on_the_display_ends_the_run(self):
        self.xdotool("keydown", "Escape")
        try:
            self.assertEqual(self.process.wait(timeout=PATIENCE_S), 0)
        finally:
            self.xdotool("keyup", "Escape")
        self.assertEqual(self.process.stdout.read(), EXITING)

    def test_a_display_that_goes_away_does_not_end_the_run(self):
        # The display is opened at the first look at the keyboard, just after the adapter line.
        time.sleep(STILL_RUNNING_AFTER_S)
        self.server.terminate()
        self.server.wait()
        time.sleep(STILL_RUNNING_AFTER_S)
        self.assertIsNone(self.process.poll(), "the run ended with its display")
        self.process.stdin.write(ESC)
        self.process.stdin.flush()
        self.assertEqual(self.process.wait(timeout=PATIENCE_S), 0)
        self.assertEqual(self.process.stdout.read(), EXITING)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
