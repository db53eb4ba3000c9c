#!/usr/bin/python3
"""The Windows programs as processes under Wine: ztk-device-manager-sim.exe with its stand-in
candle.dll and PCANBasic.dll on the Linux build's bus-side peer (TCP form), and the real
ztk-device-manager.exe bound to the same DLLs by name and by ordinal. Console text comes through
the C runtime's text mode, so every line ends in CR LF.

Usage: windows_process_test.py WINE SIM_EXE PROGRAM_EXE PEER STATE_CHECKER [unittest arguments]
"""
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_wait import OutputReader, wait_until  # noqa: E402

WINE = SIM_EXE = PROGRAM_EXE = PEER = STATE_CHECKER = ""

PORT = 5812
ESC = b"\x1b"
BANNER = (b"Zentrik FRC RoboRIO Library\r\n"
          b"Version 2026.3.28\r\n\r\n"
          b"Point web browser to http://127.0.0.1:5812 to access Zentrik device management "
          b"page.\r\n\r\n")
FOUND_CANDLE = b"Found Candle compatible CAN device\r\n"
FOUND_PCAN = b"Found PEAK PCAN compatible CAN device\r\n"
NO_INTERFACE = b"No compatible CAN interface detected\r\n"
EXITING = b"Exiting\r\n"
FLASH_DONE = b'<div class="error">Sucessfully reprogrammed controller</div>'
STATE_HASH_SEED = 0x5A544B31

FERROX_TYPE = 0x123
FERROX_SERIAL = 4660
# Firmware 1.40 against the catalogue's 1.45, so the page offers Update.
FERROX = f"type={FERROX_TYPE},serial={FERROX_SERIAL},firmware=140,device=3,period=20"

# Guards against a hung program, not measurements.
PATIENCE_S = 30


class Process:
    """A child with piped standard streams, killed if still running at the end."""

    def __init__(self, command, env=None):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.stdout = OutputReader(self.process.stdout)
        self.stderr = OutputReader(self.process.stderr)

    def write(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def wait_for_exit(self, timeout=PATIENCE_S):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        # A Windows child of the killed process (wineconsole's program) may still hold the
        # pipes; the test run's closing "wineserver -k" ends it.
        self.stdout.thread.join(timeout=5)
        self.stderr.thread.join(timeout=5)
        self.process.stdin.close()


class Peer(Process):
    """ztk-sim-peer on TCP, with device models."""

    def __init__(self, *models):
        super().__init__([PEER, "--tcp", "0", *models])
        self.stdout.wait_for(b"\n")
        match = re.match(rb"listening (tcp:127\.0\.0\.1:\d+)\n", self.stdout.text())
        assert match, self.stdout.text()
        self.address = match.group(1).decode()

    def sent(self, identifier):
        return [line for line in self.stdout.text().decode().splitlines()
                if line.startswith(f"sent {identifier} ")]


def wine_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "ZTK_SIMBUS_CANDLE", "ZTK_SIMBUS_PCAN")}
    env.update(extra)
    return env


def request(method, path, body=None, timeout=10):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def served(path):
    try:
        return request("GET", path, timeout=2)
    except OSError:
        return None


class SimProgramTest(unittest.TestCase):
    """ztk-device-manager-sim.exe, on a peer's bus when models are given."""

    def start(self, variable=None, *models):
        self.peer = None
        env = wine_env()
        if variable:
            self.peer = Peer(*models)
            self.addCleanup(self.peer.stop)
            env[variable] = self.peer.address
        self.program = Process([WINE, SIM_EXE], env)
        self.addCleanup(self.program.stop)

    def end_with_esc(self):
        self.program.write(ESC)
        self.assertEqual(self.program.wait_for_exit(), 0)
        self.program.stdout.thread.join()
        return self.program.stdout.text()


class ConsoleTest(SimProgramTest):
    def test_without_a_bus_the_banner_and_no_interface_then_exiting_on_esc(self):
        self.start()
        self.program.stdout.wait_for(NO_INTERFACE)
        self.assertEqual(self.end_with_esc(), BANNER + NO_INTERFACE + EXITING)

    def test_a_bus_nobody_listens_on_means_no_interface(self):
        self.program = Process([WINE, SIM_EXE], wine_env(ZTK_SIMBUS_CANDLE="tcp:127.0.0.1:1",
                                                         ZTK_SIMBUS_PCAN="tcp:127.0.0.1:1"))
        self.addCleanup(self.program.stop)
        self.program.stdout.wait_for(NO_INTERFACE)
        self.assertEqual(self.end_with_esc(), BANNER + NO_INTERFACE + EXITING)

    def test_each_adapter_is_found_hears_the_bus_and_is_closed_on_esc(self):
        for variable, found in (("ZTK_SIMBUS_CANDLE", FOUND_CANDLE),
                                ("ZTK_SIMBUS_PCAN", FOUND_PCAN)):
            with self.subTest(variable):
                self.start(variable, "--announce", FERROX)
                self.program.stdout.wait_for(found)
                self.peer.stdout.wait_for(b"connected\n")
                self.program.stderr.wait_for(
                    b"Found ZTK Device: Ferrox Motor, serial number:4660\r\n")
                self.assertEqual(self.end_with_esc(), BANNER + found + EXITING)
                # The adapter was closed: the peer sees the connection end.
                self.peer.stdout.wait_for(b"closed\n")
                self.program.stop()
                self.peer.stop()

    def test_end_of_input_is_not_esc(self):
        self.start()
        self.program.stdout.wait_for(NO_INTERFACE)
        self.program.process.stdin.close()
        time.sleep(0.5)
        self.assertIsNone(self.program.process.poll())
        self.assertNotIn(EXITING, self.program.stdout.text())


class WebTest(SimProgramTest):
    def test_the_device_page_lists_the_device_and_identify_reaches_the_bus(self):
        self.start("ZTK_SIMBUS_CANDLE", "--announce", FERROX)
        self.program.stderr.wait_for(b"serial number:4660\r\n")
        page = wait_until(lambda: served("/"), what="the device page")[1]
        self.assertIn(b"Ferrox Motor Controller", page)
        self.assertIn(b"4660", page)
        status, _ = request("POST", "/", f"newid=3&action=Identify&srcaddr=3&devid={FERROX_TYPE}"
                                         f"&serial={FERROX_SERIAL}")
        self.assertEqual(status, 200)
        self.peer.stdout.wait_for(b"sent 1F0B03FF 6 0D3412002301\n")
        self.end_with_esc()

    def test_the_battery_record_parses_and_its_hash_holds(self):
        self.start("ZTK_SIMBUS_CANDLE", "--battery",
                   "device=7,serial=777,firmware=215,period=10,mv=12345,state=1,mfg=2")
        wait_until(lambda: served("/style.css"), what="the web server")
        self.assertEqual(request("POST", "/", "action=Live+Data&srcaddr=7")[0], 302)
        record = wait_until(lambda: (lambda got: got[1] if got and b'"voltage":12.345' in got[1]
                                     else None)(served("/ampora_state.json")),
                            what="the battery's voltage")
        with tempfile.NamedTemporaryFile(suffix=".json") as file:
            file.write(record)
            file.flush()
            checked = subprocess.run([sys.executable, STATE_CHECKER, file.name,
                                      str(STATE_HASH_SEED)], capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.end_with_esc()

    def test_a_full_firmware_update_runs_over_the_bus(self):
        self.start("ZTK_SIMBUS_CANDLE", "--announce", FERROX,
                   "--flash", f"type={FERROX_TYPE},serial={FERROX_SERIAL}")
        self.program.stderr.wait_for(b"serial number:4660\r\n")
        wait_until(lambda: served("/"), what="the device page")
        status, _ = request("POST", "/", f"action=Update&devid={FERROX_TYPE}"
                                         f"&serial={FERROX_SERIAL}")
        self.assertEqual(status, 200)
        self.program.stderr.wait_for(b"Starting to Flash ZTK controller\r\n")
        wait_until(lambda: FLASH_DONE in request("GET", "/")[1], timeout=120,
                   what="the update's success line")
        # 34324 bytes of the 0x123 image in 7-byte data frames.
        self.assertGreaterEqual(len(self.peer.sent("1F0B04FF")), 34324 // 7)
        self.end_with_esc()


class RealProgramTest(unittest.TestCase):
    """ztk-device-manager.exe itself, beside DLLs named candle.dll and PCANBasic.dll."""

    def test_it_binds_both_libraries_and_finds_the_pcan_adapter(self):
        folder = tempfile.mkdtemp(prefix="ztk-windows-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(PROGRAM_EXE, folder)
        for dll in ("candle.dll", "PCANBasic.dll"):
            shutil.copy(os.path.join(os.path.dirname(SIM_EXE), dll), folder)
        peer = Peer()
        self.addCleanup(peer.stop)
        # The stand-in DLLs read the bus address; the program itself reads no variable.
        program = Process([WINE, os.path.join(folder, os.path.basename(PROGRAM_EXE))],
                          wine_env(ZTK_SIMBUS_PCAN=peer.address))
        self.addCleanup(program.stop)
        program.stdout.wait_for(FOUND_PCAN)
        peer.stdout.wait_for(b"connected\n")
        self.assertEqual(program.stdout.text(), BANNER + FOUND_PCAN)
        # Only the key state ends this program: a 0x1B byte on its input does nothing.
        program.write(ESC)
        time.sleep(0.5)
        self.assertIsNone(program.process.poll())


class EscKeyTest(unittest.TestCase):
    """Esc through the key state the real program asks for: the program in a wineconsole window
    on the virtual X display that scripts/test-windows gives the whole Wine session (Wine's
    desktop takes its display when the session starts), the key typed there by xdotool."""

    def setUp(self):
        if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
            self.skipTest("needs the session's X display and xdotool")
        self.env = dict(os.environ)
        self.env.pop("ZTK_SIMBUS_CANDLE", None)

    def key(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True)

    def kill_programs_in(self, folder):
        # wineconsole starts the program as a process of its own; find it by its unique folder.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if folder.encode() in cmdline.read():
                        os.kill(int(pid), 9)
            except OSError:
                pass

    def test_esc_typed_in_the_console_window_ends_the_run_and_closes_the_adapter(self):
        folder = tempfile.mkdtemp(prefix="ztk-windows-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(PROGRAM_EXE, folder)
        for dll in ("candle.dll", "PCANBasic.dll"):
            shutil.copy(os.path.join(os.path.dirname(SIM_EXE), dll), folder)
        peer = Peer()
        self.addCleanup(peer.stop)
        self.env["ZTK_SIMBUS_PCAN"] = peer.address
        name = os.path.basename(PROGRAM_EXE)
        console = Process([WINE, "wineconsole", os.path.join(folder, name)],
                          self.env)
        self.addCleanup(console.stop)
        self.addCleanup(self.kill_programs_in, folder)
        peer.stdout.wait_for(b"connected\n")
        window = wait_until(lambda: self.key("search", "--name", name).stdout.split(),
                            what="the console window")[0]
        # Not before the key: the program runs on.
        time.sleep(0.5)
        self.assertIsNone(console.process.poll())
        self.key("windowfocus", "--sync", window)
        self.key("key", "Escape")
        self.assertEqual(console.wait_for_exit(), 0)
        peer.stdout.wait_for(b"closed\n")


if __name__ == "__main__":
    WINE, SIM_EXE, PROGRAM_EXE, PEER, STATE_CHECKER = sys.argv[1:6]
    unittest.main(argv=[sys.argv[0], *sys.argv[6:]])
