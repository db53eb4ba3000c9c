#!/usr/bin/python3
"""ztk-device-manager-sim under faults: a bus that goes away, devices that answer wrongly, a flood
of frames, Esc with requests in flight, a taken port and Ctrl+C in a terminal. Every test states
the outcome the user must see: no crash, no hang, the state the program gives, and the run ending
when and how it should.

Usage: fault_test.py PROGRAM PEER [unittest arguments]
"""
import fcntl
import http.client
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_wait import OutputReader, wait_until  # noqa: E402

PROGRAM = ""
PEER = ""

PORT = 5812
ESC = b"\x1b"
EXITING = b"Exiting\n"
FOUND_CANDLE = b"Found Candle compatible CAN device\n"
PROGRESS = b'<div class="error">Reprogramming Controller, '
FLASH_DONE = b'<div class="error">Sucessfully reprogrammed controller</div>'
FLASH_FAILED = (b"<div class=\"error\">An error occured during reprogramming.  Press the 'Update' "
                b"button again to retry</div>")

COMMAND_ID = "1F0B03FF"
DATA_ID = "1F0B04FF"
ANSWER_ID = "1F0B02FF"

# Guards against a hung program, not measurements.
PATIENCE_S = 20
# One failed step of an update: four attempts of two seconds each, with room to spare.
FAILED_STEP_S = 8 * 2 + 5

FERROX_TYPE = 0x123
FERROX_SERIAL = 4242


def program_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "ZTK_SIMBUS_CANDLE", "ZTK_SIMBUS_PCAN")}
    env.update(extra)
    return env


class Peer:
    """ztk-sim-peer: the bus side, with device models and lines to inject frames."""

    def __init__(self, directory, *models):
        self.process = subprocess.Popen([PEER, "--unix", os.path.join(directory, "bus.sock"),
                                         *models], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output = OutputReader(self.process.stdout)
        self.output.wait_for(b"\n")
        match = re.match(rb"listening (\S+)\n", self.output.text())
        assert match, self.output.text()
        self.address = match.group(1).decode()

    def command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def inject(self, identifier, data=b""):
        self.command(f"inject {identifier} {data.hex().upper()}")

    def disconnect(self):
        self.command("disconnect")

    def sent(self, identifier=None):
        """The frames the program has sent, as (identifier, data) in order."""
        frames = []
        for line in self.output.text().decode().splitlines():
            parts = line.split()
            if parts and parts[0] == "sent":
                data = bytes.fromhex(parts[3]) if len(parts) > 3 else b""
                if identifier is None or parts[1] == identifier:
                    frames.append((parts[1], data))
        return frames

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.output.thread.join()
        self.process.stdin.close()
        self.process.stdout.close()


class Program:
    """ztk-device-manager-sim, its input a pipe (Esc), its output read on threads."""

    def __init__(self, bus_address=None):
        env = program_env(ZTK_SIMBUS_CANDLE=bus_address) if bus_address else program_env()
        self.process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, start_new_session=True)
        self.stdout = OutputReader(self.process.stdout)
        self.stderr = OutputReader(self.process.stderr)

    def press_esc(self):
        self.process.stdin.write(ESC)
        self.process.stdin.flush()

    def wait_for_exit(self, timeout=PATIENCE_S):
        return self.process.wait(timeout=timeout)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.stdout.thread.join()
        self.stderr.thread.join()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


def request(method, path, body=None, timeout=10):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def device_page(body=None):
    status, page = request("POST" if body else "GET", "/", body)
    assert status == 200, status
    return page


def wait_for_server():
    def answered():
        try:
            return request("GET", "/style.css", timeout=1)[0] == 200
        except OSError:
            return False
    wait_until(answered, what="the web server")


def answer(code, serial, device_type, parameter=0):
    return bytes([code]) + serial.to_bytes(3, "little") + device_type.to_bytes(2, "little") + \
        bytes([parameter, 0])


class RunFixture(unittest.TestCase):
    """A peer with the given models and the program on its bus."""

    models = ()

    def setUp(self):
        directory = tempfile.mkdtemp(prefix="ztk-fault-")
        self.addCleanup(shutil.rmtree, directory, True)
        self.peer = Peer(directory, *self.models)
        self.addCleanup(self.peer.stop)
        self.program = Program(self.peer.address)
        self.addCleanup(self.program.stop)
        self.program.stdout.wait_for(FOUND_CANDLE)
        self.peer.output.wait_for(b"connected\n")
        wait_for_server()

    def assert_ends_cleanly_on_esc(self, timeout=PATIENCE_S):
        self.assertTrue(self.program.alive(), "the program ended by itself")
        self.program.press_esc()
        self.assertEqual(self.program.wait_for_exit(timeout), 0)
        self.assertTrue(self.program.stdout.text().endswith(EXITING))


class BusClosesTest(RunFixture):
    """The bus side hangs up, as an unplugged adapter: the program runs on with what it knew."""

    models = ("--announce", f"type={FERROX_TYPE},serial={FERROX_SERIAL},firmware=100,device=3,"
              "period=50",
              "--battery", "device=7,serial=777,firmware=215,period=10,mv=12345,state=1,mfg=2",
              "--flash", f"type={FERROX_TYPE},serial={FERROX_SERIAL}")

    def wait_for_device(self):
        wait_until(lambda: str(FERROX_SERIAL).encode() in device_page(), what="the device row")

    def test_while_idle_the_pages_stay_served_and_esc_ends_the_run(self):
        self.wait_for_device()
        self.peer.disconnect()
        self.peer.output.wait_for(b"closed\n")
        # The device stays listed; the page and the files are still served.
        self.assertIn(str(FERROX_SERIAL).encode(), device_page())
        self.assertEqual(request("GET", "/ampora.html")[0], 200)
        # Commands are dropped without harm.
        device_page(f"action=Identify&devid={FERROX_TYPE}&serial={FERROX_SERIAL}")
        self.assert_ends_cleanly_on_esc()

    def test_mid_poll_the_record_keeps_its_last_values(self):
        self.assertEqual(request("POST", "/", "action=Live+Data&srcaddr=7")[0], 302)
        wait_until(lambda: b'"voltage":12.345' in request("GET", "/ampora_state.json")[1],
                   what="the battery's voltage")
        self.peer.disconnect()
        self.peer.output.wait_for(b"closed\n")
        for _ in range(5):
            status, record = request("GET", "/ampora_state.json")
            self.assertEqual(status, 200)
            self.assertIn(b'"voltage":12.345', record)
            self.assertIn(b'"hash":"', record)
            time.sleep(0.2)
        self.assert_ends_cleanly_on_esc()

    def test_mid_update_the_update_fails_and_a_new_one_can_start(self):
        self.wait_for_device()
        device_page(f"action=Update&devid={FERROX_TYPE}&serial={FERROX_SERIAL}")
        wait_until(lambda: len(self.peer.sent(DATA_ID)) > 50, what="data bursts")
        self.peer.disconnect()
        self.peer.output.wait_for(b"closed\n")
        # While the step waits out its attempts the page shows progress and answers at once.
        self.assertIn(PROGRESS, device_page())
        wait_until(lambda: FLASH_FAILED in device_page(), FAILED_STEP_S, "the error line")
        # The finished thread was joined: Update starts a new update (which fails too, busless).
        self.assertIn(PROGRESS, device_page(
            f"action=Update&devid={FERROX_TYPE}&serial={FERROX_SERIAL}"))
        # Esc during that update: the run ends once the flash thread has given up.
        self.assert_ends_cleanly_on_esc(FAILED_STEP_S)


class AnswersTest(RunFixture):
    """The device's answers to an update, written by hand: late, twice, out of order, for
    another device. Each case ends with a refused block request, so the update stops at a known
    step and the frames the program sent show how it took each answer."""

    def setUp(self):
        super().setUp()
        device_page(f"action=Update&devid={FERROX_TYPE}&serial={FERROX_SERIAL}")

    def commands(self):
        return [data[0] for _, data in self.peer.sent(COMMAND_ID)]

    def wait_for_commands(self, count):
        wait_until(lambda: len(self.commands()) >= count, what=f"{count} commands")

    def reply(self, code, serial=FERROX_SERIAL, parameter=0):
        # Far enough apart that the program's 10 ms poll sees each answer on its own.
        time.sleep(0.05)
        self.peer.inject(ANSWER_ID, answer(code, serial, FERROX_TYPE, parameter))

    def refuse_block_request_and_wait_for_failure(self):
        wait_until(lambda: self.commands()[-1:] == [4], what="the block request")
        self.reply(7)
        wait_until(lambda: FLASH_FAILED in device_page(), what="the error line")
        self.assertEqual(self.peer.sent(DATA_ID), [], "data went out after a refused block")

    def test_an_answer_for_another_serial_is_passed_over(self):
        self.wait_for_commands(1)
        self.reply(2, serial=FERROX_SERIAL + 1)
        self.reply(2)
        self.wait_for_commands(2)
        self.reply(3)
        self.refuse_block_request_and_wait_for_failure()
        self.assertEqual(self.commands(), [2, 3, 4], "the foreign answer cost an attempt")

    def test_a_late_answer_counts_for_the_attempt_it_finds(self):
        self.wait_for_commands(1)
        # No answer within the time-out: the request goes out again, and the late answer is
        # taken for that second attempt.
        wait_until(lambda: self.commands() == [2, 2], 5, "the second programming request")
        self.reply(2)
        self.wait_for_commands(3)
        self.reply(3)
        self.refuse_block_request_and_wait_for_failure()
        self.assertEqual(self.commands(), [2, 2, 3, 4])

    def test_an_answer_given_twice_makes_the_next_step_ask_again(self):
        self.wait_for_commands(1)
        self.reply(2)
        self.reply(2)
        # The repeated answer is newer than the one taken: the erase reads it as a wrong code,
        # which counts as one unanswered attempt, and sends the erase again.
        wait_until(lambda: self.commands().count(3) == 2, what="the second erase")
        self.reply(3)
        self.refuse_block_request_and_wait_for_failure()
        self.assertEqual(self.commands(), [2, 3, 3, 4])

    def test_an_answer_out_of_order_counts_as_unanswered(self):
        self.wait_for_commands(1)
        self.reply(3)  # the erase's answer, to the programming request
        wait_until(lambda: self.commands() == [2, 2], what="the repeated programming request")
        self.reply(2)
        self.wait_for_commands(3)
        self.reply(3)
        self.refuse_block_request_and_wait_for_failure()
        self.assertEqual(self.commands(), [2, 2, 3, 4])


class RawBus:
    """The bus side spoken directly, 16-byte records over a SOCK_SEQPACKET socket, so that
    records no device model would send can be tried."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "raw.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.connection = None

    def accept(self):
        self.listener.settimeout(PATIENCE_S)
        self.connection, _ = self.listener.accept()

    def send(self, message):
        self.connection.send(message)

    @staticmethod
    def record(identifier, data, extended=True, length=None):
        length = len(data) if length is None else length
        return struct.pack("<IB3x8s", identifier | (0x80000000 if extended else 0), length,
                           data.ljust(8, b"\0")[:8])

    def close(self):
        if self.connection:
            self.connection.close()
        self.listener.close()


class FloodTest(unittest.TestCase):
    """A bus full of frames of random identifiers and lengths, and messages that are no frame."""

    def test_the_program_survives_and_still_lists_a_device_announced_after_it(self):
        directory = tempfile.mkdtemp(prefix="ztk-fault-")
        self.addCleanup(shutil.rmtree, directory, True)
        bus = RawBus(directory)
        self.addCleanup(bus.close)
        program = Program(bus.path)
        self.addCleanup(program.stop)
        bus.accept()
        program.stdout.wait_for(FOUND_CANDLE)
        wait_for_server()

        rng = random.Random(20260328)
        for i in range(60000):
            kind = i % 10
            if kind == 0:  # no frame: wrong size, or a length byte above 8
                message = rng.randbytes(rng.choice([1, 15, 17, 32])) if i % 20 else \
                    RawBus.record(rng.getrandbits(29), rng.randbytes(8), length=rng.randrange(9, 256))
            elif kind == 1:  # standard identifiers
                message = RawBus.record(rng.getrandbits(11), rng.randbytes(rng.randrange(9)),
                                        extended=False)
            elif kind == 2:  # announcements with random contents and lengths
                message = RawBus.record(0x1F0B0100 | rng.getrandbits(8),
                                        rng.randbytes(rng.randrange(9)))
            else:
                message = RawBus.record(rng.getrandbits(29), rng.randbytes(rng.randrange(9)))
            try:
                bus.send(message)
            except BlockingIOError:
                time.sleep(0.001)
            if i % 5000 == 0:
                self.assertEqual(request("GET", "/style.css")[0], 200)

        bus.send(RawBus.record(0x1F0B0105, answer(0, 0x654321, 0x124, 0)[:6] + b"\xd7\x00"))
        wait_until(lambda: str(0x654321).encode() in device_page(), what="the announced device")
        self.assertEqual(request("GET", "/ampora_state.json")[0], 200)
        self.assertTrue(program.alive())
        program.press_esc()
        self.assertEqual(program.wait_for_exit(), 0)


class EscWithRequestsInFlightTest(RunFixture):
    """Esc while clients keep requests going on kept-alive connections, one of them half sent."""

    models = ("--battery", "device=0,serial=1,firmware=215,period=10,mv=12000,state=1,mfg=2",)

    def test_the_run_ends_and_no_client_hangs(self):
        stop = threading.Event()
        outcomes = []

        def client():
            connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=PATIENCE_S)
            answered = 0
            try:
                while not stop.is_set():
                    connection.request("GET", "/ampora_state.json")
                    response = connection.getresponse()
                    response.read()
                    assert response.status == 200
                    answered += 1
                outcomes.append(("stopped", answered))
            except (OSError, http.client.HTTPException) as error:
                # The server went away: the connection ends, the client is told at once.
                outcomes.append((type(error).__name__, answered))

        clients = [threading.Thread(target=client) for _ in range(8)]
        for thread in clients:
            thread.start()
        half = socket.create_connection(("127.0.0.1", PORT))
        self.addCleanup(half.close)
        half.sendall(b"POST /ampora.cgi HTTP/1.1\r\nContent-Length: 100\r\n\r\naction=")
        time.sleep(0.5)

        self.program.press_esc()
        self.assertEqual(self.program.wait_for_exit(), 0)
        stop.set()
        for thread in clients:
            thread.join(PATIENCE_S)
            self.assertFalse(thread.is_alive(), "a client hung")
        self.assertEqual(len(outcomes), 8)
        self.assertTrue(all(answered > 0 for _, answered in outcomes), outcomes)
        # The half-sent request is never answered; its connection is closed.
        half.settimeout(PATIENCE_S)
        self.assertEqual(half.recv(100), b"")
        self.assertTrue(self.program.stdout.text().endswith(EXITING))


class PortTakenTest(unittest.TestCase):
    """Another program holds port 5812: the tool runs on without its server and ends on Esc."""

    def test_the_run_goes_on_without_a_server(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        # Earlier runs' closed connections may linger on the port; a listener still excludes us.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", PORT))
        holder.listen(8)
        program = Program()
        self.addCleanup(program.stop)
        program.stdout.wait_for(b"No compatible CAN interface detected\n")
        time.sleep(0.5)
        self.assertTrue(program.alive(), "the run ended because the port was taken")
        # Connections still reach the holder, not the tool.
        client = socket.create_connection(("127.0.0.1", PORT), timeout=PATIENCE_S)
        self.addCleanup(client.close)
        holder.settimeout(PATIENCE_S)
        accepted, _ = holder.accept()
        accepted.close()
        program.press_esc()
        self.assertEqual(program.wait_for_exit(), 0)
        self.assertTrue(program.stdout.text().endswith(EXITING))


class CtrlCInATerminalTest(unittest.TestCase):
    """Ctrl+C in the terminal while the bus is busy and an update runs: the process ends at once
    by the signal, and the terminal has its settings back."""

    def test_ctrl_c_ends_the_run_and_restores_the_terminal(self):
        directory = tempfile.mkdtemp(prefix="ztk-fault-")
        self.addCleanup(shutil.rmtree, directory, True)
        peer = Peer(directory, "--battery", "device=0,serial=1,firmware=215,period=5,mv=12000,"
                    "state=1,mfg=2", "--flash", f"type={FERROX_TYPE},serial={FERROX_SERIAL}")
        self.addCleanup(peer.stop)

        master, terminal = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, terminal)
        settings_before = termios.tcgetattr(terminal)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen([PROGRAM], stdin=terminal, stdout=terminal, stderr=terminal,
                                   env=program_env(ZTK_SIMBUS_CANDLE=peer.address),
                                   preexec_fn=take_terminal)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        # Keep the terminal's output drained so the program never blocks on it.
        drained = threading.Thread(target=lambda: self._drain(master, process), daemon=True)
        drained.start()
        peer.output.wait_for(b"connected\n")
        wait_until(lambda: not termios.tcgetattr(terminal)[3] & (termios.ICANON | termios.ECHO),
                   what="the terminal in key mode")
        wait_for_server()
        device_page(f"action=Update&devid={FERROX_TYPE}&serial={FERROX_SERIAL}")
        wait_until(lambda: peer.sent(DATA_ID), what="the update's data")

        os.write(master, b"\x03")
        self.assertEqual(process.wait(timeout=PATIENCE_S), -signal.SIGINT)
        self.assertEqual(termios.tcgetattr(terminal), settings_before)
        # The bus side sees the adapter go with the process.
        peer.output.wait_for(b"closed\n")

    @staticmethod
    def _drain(master, process):
        while process.poll() is None:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    os.read(master, 65536)
                except OSError:
                    return


if __name__ == "__main__":
    PROGRAM, PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
