#!/usr/bin/python3
"""Soak of ztk-device-manager-sim: a bus near saturation, 50 kept-alive HTTP clients and repeated
firmware updates for a bounded time, then a summary. Not part of CI; bench/soak/run.sh builds
the programs and runs this in a private network namespace.

  soak.py PROGRAM PEER BASELINE [--minutes M] [--idle-seconds S] [--clients N] [--frames-per-second F]

Phases:
  idle   the program on a bus that carries nothing, no HTTP client: its CPU and memory at rest,
         beside BASELINE (a loop of bare 1 ms sleeps, the main loop's turn) for the same time
  load   the bus at about F frames/s over a fixed set of a few hundred identifiers (announcing
         devices and a battery monitor among them), N clients each polling the battery record
         and the device page on one kept-alive connection, and one firmware update after another

Passes when every request was answered with 200, every update ended in success, the RSS grew
by less than 1 MiB per 10 minutes after the warm-up, and idle CPU stayed under 2 % of a core.
"""
import argparse
import http.client
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PORT = 5812
ESC = b"\x1b"
SAMPLE_EVERY_S = 5
IDLE_SETTLE_S = 5
CLIENT_PAUSE_S = 0.05
TICK_S = 0.01

FLASH_TYPE = 0x123
FLASH_SERIAL = 4242
BATTERY_DEVICE = 5
PROGRESS = b'<div class="error">Reprogramming Controller, '
FLASH_DONE = b"Sucessfully reprogrammed controller"
FLASH_FAILED = b"An error occured during reprogramming."

RSS_TARGET_KIB_PER_10_MIN = 1024
IDLE_CPU_TARGET = 0.02

MODELS = [
    "--announce", "type=0x124,serial=1001,firmware=150,device=1,period=100",
    "--announce", "type=0x110,serial=1002,firmware=120,device=2,period=100",
    "--announce", "type=0x311,serial=1003,firmware=125,device=3,period=100",
    "--battery", f"device={BATTERY_DEVICE},serial=1004,firmware=215,period=100,mv=12600,state=1,"
                 "mfg=2",
    "--flash", f"type={FLASH_TYPE},serial={FLASH_SERIAL}",
]


def fixed_identifiers(count=300):
    """A robot bus's identifiers: the battery monitor's status frames and motor-controller-like
    traffic of other makers; none is an announcement or an update's command or answer."""
    identifiers = [0x0A0B0000 | n << 8 | BATTERY_DEVICE for n in range(0x11)]
    rng = random.Random(5812)
    while len(identifiers) < count:
        identifier = rng.getrandbits(29)
        if identifier >> 16 != 0x1F0B and identifier not in identifiers:
            identifiers.append(identifier)
    return identifiers


class Drain:
    """Reads a pipe to its end on a thread, keeping only what `keep` says."""

    def __init__(self, stream, keep=lambda line: False):
        self.kept = []
        self.lines = 0
        self.thread = threading.Thread(target=self._run, args=(stream, keep), daemon=True)
        self.thread.start()

    def _run(self, stream, keep):
        for line in stream:
            self.lines += 1
            if keep(line):
                self.kept.append(line)


def start_peer(directory, models):
    peer = subprocess.Popen([ARGS.peer, "--unix", os.path.join(directory, "bus.sock"), *models],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    match = re.match(rb"listening (\S+)\n", peer.stdout.readline())
    if not match:
        sys.exit("soak: the peer did not listen")
    peer.address = match.group(1).decode()
    return peer


def start_program(peer):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "ZTK_SIMBUS_PCAN")}
    env["ZTK_SIMBUS_CANDLE"] = peer.address
    program = subprocess.Popen([ARGS.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, start_new_session=True)
    program.drains = [Drain(program.stdout), Drain(program.stderr)]
    if peer.stdout.readline() != b"connected\n":
        sys.exit("soak: the program did not open the bus")
    wait_for_server()
    return program


def stop_program(program, peer):
    program.stdin.write(ESC)
    program.stdin.flush()
    code = program.wait(timeout=60)
    peer.wait(timeout=30)
    return code


def request(connection, method, path, body=None):
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    return response.status, response.read()


def wait_for_server():
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=2)
            if request(connection, "GET", "/style.css")[0] == 200:
                connection.close()
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("soak: the web server did not answer")


def process_sample(pid):
    """(RSS in KiB, CPU seconds) of a process."""
    with open(f"/proc/{pid}/status") as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    return rss, ticks / os.sysconf("SC_CLK_TCK")


# --- the load: one process injects frames, others run the HTTP clients -----------------------

def inject_frames(peer_input_fd, frames_per_second, seconds, result):
    identifiers = fixed_identifiers()
    rng = random.Random(7600)
    out = os.fdopen(peer_input_fd, "wb", buffering=1 << 16)
    per_tick = frames_per_second * TICK_S
    start = time.monotonic()
    sent = 0
    index = 0
    while (now := time.monotonic()) - start < seconds:
        due = int((now - start) / TICK_S * per_tick) - sent
        lines = []
        for _ in range(max(due, 0)):
            identifier = identifiers[index % len(identifiers)]
            index += 1
            lines.append(f"inject {identifier:08X} {rng.getrandbits(64):016X}\n")
        out.write("".join(lines).encode())
        out.flush()
        sent += len(lines)
        time.sleep(TICK_S)
    result.put(("frames", sent, time.monotonic() - start))


def run_clients(count, seconds, result):
    def client(tally):
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for path in ("/ampora_state.json", "/"):
                try:
                    status, body = request(connection, "GET", path)
                    good = status == 200 and (body.endswith(b'"}') or b"</html>" in body)
                    tally["answered" if good else "bad"] += 1
                except (OSError, http.client.HTTPException):
                    tally["failed"] += 1
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
            time.sleep(CLIENT_PAUSE_S)
        connection.close()

    tallies = [{"answered": 0, "bad": 0, "failed": 0} for _ in range(count)]
    threads = [threading.Thread(target=client, args=(t,)) for t in tallies]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    result.put(("clients", {k: sum(t[k] for t in tallies) for k in tallies[0]}))


def run_updates(seconds, outcome):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    form = f"action=Update&devid={FLASH_TYPE}&serial={FLASH_SERIAL}"
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        began = time.monotonic()
        status, page = request(connection, "POST", "/", form)
        if status != 200 or PROGRESS not in page:
            outcome["not started"] += 1
            time.sleep(1)
            continue
        while True:
            time.sleep(0.25)
            page = request(connection, "GET", "/")[1]
            if FLASH_DONE in page:
                outcome["succeeded"] += 1
                outcome["seconds"].append(time.monotonic() - began)
                break
            if FLASH_FAILED in page:
                outcome["failed"] += 1
                break
    connection.close()


def sample_while(pid, until, samples):
    while time.monotonic() < until:
        samples.append((time.monotonic(), *process_sample(pid)))
        time.sleep(SAMPLE_EVERY_S)


# --- phases --------------------------------------------------------------------------------

def idle_phase(directory):
    peer = start_peer(directory, [])
    program = start_program(peer)
    baseline = subprocess.Popen([ARGS.baseline])
    time.sleep(IDLE_SETTLE_S)
    t0, (rss0, cpu0), (_, base0) = (time.monotonic(), process_sample(program.pid),
                                    process_sample(baseline.pid))
    time.sleep(ARGS.idle_seconds)
    t1, (rss1, cpu1), (_, base1) = (time.monotonic(), process_sample(program.pid),
                                    process_sample(baseline.pid))
    baseline.kill()
    baseline.wait()
    code = stop_program(program, peer)
    return {"cpu": (cpu1 - cpu0) / (t1 - t0), "baseline_cpu": (base1 - base0) / (t1 - t0),
            "rss_kib": rss1, "exit": code}


def load_phase(directory):
    seconds = ARGS.minutes * 60
    peer = start_peer(directory, MODELS)
    program = start_program(peer)
    peer_output = Drain(peer.stdout)  # the program's frames, printed by the peer

    results = multiprocessing.Queue()
    injector = multiprocessing.Process(
        target=inject_frames, args=(peer.stdin.fileno(), ARGS.frames_per_second, seconds, results))
    client_groups = []
    per_group = 10
    for first in range(0, ARGS.clients, per_group):
        client_groups.append(multiprocessing.Process(
            target=run_clients, args=(min(per_group, ARGS.clients - first), seconds, results)))
    outcome = {"succeeded": 0, "failed": 0, "not started": 0, "seconds": []}
    updater = threading.Thread(target=run_updates, args=(seconds, outcome))
    samples = []
    start = time.monotonic()
    for worker in (injector, *client_groups):
        worker.start()
    updater.start()
    sample_while(program.pid, start + seconds, samples)

    collected = [results.get(timeout=120) for _ in range(1 + len(client_groups))]
    for worker in (injector, *client_groups):
        worker.join()
    updater.join()
    samples.append((time.monotonic(), *process_sample(program.pid)))
    code = stop_program(program, peer)
    frames = next(c for c in collected if c[0] == "frames")
    clients = {"answered": 0, "bad": 0, "failed": 0}
    for c in collected:
        if c[0] == "clients":
            for key in clients:
                clients[key] += c[1][key]
    return {"samples": samples, "frames": frames, "clients": clients, "updates": outcome,
            "exit": code, "seconds": seconds, "peer_lines": peer_output.lines}


def summarise(idle, load):
    samples = load["samples"]
    start = samples[0][0]
    warmup = min(120, load["seconds"] * 0.2)
    after = [s for s in samples if s[0] - start >= warmup]
    measured_s = after[-1][0] - after[0][0]
    growth_kib = after[-1][1] - after[0][1]
    growth_per_10 = growth_kib * 600 / measured_s if measured_s > 0 else 0
    load_cpu = (samples[-1][2] - samples[0][2]) / (samples[-1][0] - start)
    _, sent, elapsed = load["frames"]
    clients, updates = load["clients"], load["updates"]
    requests = sum(clients.values())
    update_times = sorted(updates["seconds"])

    print("soak summary")
    print(f"  machine            {os.cpu_count()} cores, {os.uname().release}")
    print(f"  duration           {load['seconds'] / 60:.1f} min under load, "
          f"{ARGS.idle_seconds:.0f} s idle")
    print(f"  bus                {sent / elapsed:.0f} frames/s injected over "
          f"{len(fixed_identifiers())} identifiers, plus 4 announcing devices and the update")
    print(f"  http               {ARGS.clients} kept-alive clients, {requests} requests "
          f"({requests / load['seconds']:.0f}/s): {clients['answered']} answered, "
          f"{clients['bad']} wrong, {clients['failed']} failed")
    if update_times:
        print(f"  updates            {updates['succeeded']} succeeded, {updates['failed']} failed, "
              f"{updates['not started']} not started; "
              f"median {update_times[len(update_times) // 2]:.1f} s each")
    else:
        print(f"  updates            none succeeded, {updates['failed']} failed")
    print(f"  rss                {samples[0][1] / 1024:.1f} MiB at start, "
          f"{after[0][1] / 1024:.1f} MiB after {warmup:.0f} s warm-up, "
          f"{samples[-1][1] / 1024:.1f} MiB at end, peak {max(s[1] for s in samples) / 1024:.1f}"
          f" MiB; growth after warm-up {growth_kib} KiB = {growth_per_10:.0f} KiB per 10 min "
          f"(target < {RSS_TARGET_KIB_PER_10_MIN})")
    print(f"  cpu under load     {load_cpu * 100:.1f} % of one core")
    ratio = idle["cpu"] / idle["baseline_cpu"] if idle["baseline_cpu"] else float("inf")
    print(f"  idle               {idle['cpu'] * 100:.2f} % of one core "
          f"(target < {IDLE_CPU_TARGET * 100:.0f} %), RSS {idle['rss_kib'] / 1024:.1f} MiB; "
          f"bare 1 ms turn {idle['baseline_cpu'] * 100:.2f} %, ratio {ratio:.2f}")
    print(f"  exit codes         idle run {idle['exit']}, load run {load['exit']}")

    failures = []
    if clients["bad"] or clients["failed"]:
        failures.append("requests not answered")
    if updates["failed"] or updates["not started"] or not updates["succeeded"]:
        failures.append("updates that did not succeed")
    if growth_per_10 >= RSS_TARGET_KIB_PER_10_MIN:
        failures.append("memory growth")
    if idle["cpu"] >= IDLE_CPU_TARGET:
        failures.append("idle CPU")
    if idle["exit"] != 0 or load["exit"] != 0:
        failures.append("an unclean exit")
    print("  result             " + ("PASS" if not failures else "FAIL: " + ", ".join(failures)))
    return not failures


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("peer")
    parser.add_argument("baseline")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--frames-per-second", type=int, default=7600)
    ARGS = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="ztk-soak-")
    try:
        for phase in ("idle", "load"):
            os.mkdir(os.path.join(directory, phase))
        idle = idle_phase(os.path.join(directory, "idle"))
        load = load_phase(os.path.join(directory, "load"))
    finally:
        shutil.rmtree(directory, True)
    sys.exit(0 if summarise(idle, load) else 1)


ARGS = None
if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    main()
