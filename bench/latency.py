"""Key-to-ear latency and gaps on each path a desktop plays through, measured from outside.

Three paths, each from a fresh server and a fresh program: ALSA's "pulse"
device on a private PulseAudio server (its null sink's monitor recorded by
parec with a 10 ms latency); ALSA's "pipewire" device on a private
PipeWire; and ALSA's "pulse" device on that PipeWire's pipewire-pulse. On
PipeWire the daemon itself writes what its null sink plays into a FIFO
(libpipewire-module-pipe-tunnel), from the graph's own cycle: a client
recorder would either pull the graph's quantum down for every node or
deliver late. Keys are sent at random moments spread evenly over the block (see measure_latencies); each latency is the time
from sending a key to the first changed sample the sink played. Then,
optionally, a soak: the tone plays loud for a while and every gap in it is
counted.

    python3 bench/latency.py [--keys 50] [--runs 1] [--soak-seconds 600] [--load 1]
                             [--paths pulseaudio:pulse pipewire:pipewire pipewire:pulse]

Needs AMTONE_BIN (the program), AMTONE_PIPEWIRE_ALSA (PipeWire's ALSA
plugin, scripts/pipewire-alsa.sh), the tests' harness on PYTHONPATH
(PYTHONPATH=tests/e2e; `make bench` sets them) and, on the machine,
pulseaudio, parec, PipeWire and the ALSA pulse plugin. Prints one table,
a row for each run of each path, and whether the goals (mean <= 250 ms,
max <= 450 ms in every run, no gap) were met. The floor is the block's:
a key waits for the next block, 0 to 371.5 ms, 186 ms on average; the rest
is the chain's (see doc/sound.md, Timing).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from harness import FRAME_BYTES, Amtone, PipeWireServer, PulseServer, Recorder, channels, choose_alsa_device

RATE = 44100
MEAN_GOAL_MS = 250
MAX_GOAL_MS = 450
SILENCE_FRAMES = RATE * 3 // 10
BLOCK_SECONDS = 16384 / RATE
# The modulator's amplitude raised to 10 makes the carrier's envelope 100
# times the carrier's amplitude: at amplitude ~1 almost every sample sounds,
# at ~0 (100 presses of "s") none does. Its zero crossings, twice a second,
# are the only natural silences: about 140 frames around each.
LOUD, QUIET = "z" * 100, "s" * 100
CROSSING_FRAMES = RATE // 2
NATURAL_SILENCE_FRAMES = 600
CROSSING_DRIFT_FRAMES = 400  # from one crossing to the next, at most
SHORTEST_GAP_FRAMES = 32


def press(app, keys):
    app.send(keys)
    app.expect_lines(2 * len(keys), timeout=60)


def silent_since(recorder, frames):
    left, _ = recorder.channels(max(0, recorder.frames() - frames))
    return recorder.frames() >= frames and not any(left)


def clock_of(recorder):
    """The monotonic time of frame 0: the earliest any chunk could have been
    recorded, so that delivery jitter does not count as latency."""
    return min(at - size / FRAME_BYTES / RATE for at, size in recorder.arrivals)


def key_to_ear(app, recorder, send_at):
    """Sends the loud keys at send_at once the tone is silent; the time from
    sending them to the first sound the sink played, in seconds, and when
    that sound was played."""
    if not recorder.read_until(lambda r: silent_since(r, SILENCE_FRAMES)):
        raise SystemExit("the tone did not fall silent")
    wait = send_at(time.monotonic())
    recorder.read_until(lambda r: time.monotonic() >= wait, timeout=BLOCK_SECONDS + 1)
    mark = recorder.frames()
    sent = time.monotonic()
    app.send(LOUD)
    if not recorder.read_until(lambda r: r.first_sound(mark) is not None):
        raise SystemExit("no sound after the keys")
    heard = clock_of(recorder) + recorder.first_sound(mark) / RATE
    app.expect_lines(2 * len(LOUD), timeout=60)
    press(app, QUIET)
    return heard - sent, heard


def measure_latencies(app, recorder, keys, rng):
    """Keys at random moments, spread evenly over the block: the sound of a
    key begins where a block begins, so after a first key that is not
    counted, each key's place in the block is known, and the keys are sent
    at one random moment in each of keys equal parts of it, in a random
    order. Each key's wait for its block is then as long on average as it
    can be, half a block, and the mean is the floor's and the chain's,
    without the spread that keys bunched in one part of the block would
    add (half a block's spread over 50 keys is 15 ms)."""
    _, boundary = key_to_ear(app, recorder, lambda now: now + rng.uniform(0, BLOCK_SECONDS))
    phases = [(part + rng.random()) / keys * BLOCK_SECONDS for part in range(keys)]
    rng.shuffle(phases)
    latencies = []
    for phase in phases:
        latency, boundary = key_to_ear(app, recorder,
                                       lambda now: now + (boundary + phase - now) % BLOCK_SECONDS)
        latencies.append(1000 * latency)
    return latencies


def soak(recorder, seconds):
    """Counts the gaps in a loud tone over seconds: silent runs that are not
    the modulator's zero crossings, or longer than those can be."""
    runs = []  # (centre frame, length) of each silent run
    position = 0
    run_start = None
    fd = recorder.proc.stdout.fileno()
    end = time.monotonic() + seconds
    pending = b""
    while time.monotonic() < end:
        chunk = os.read(fd, 65536)
        if not chunk:
            raise SystemExit("the recording ended")
        pending += chunk
        left, _ = channels(pending)
        pending = pending[len(left) * FRAME_BYTES:]
        for value in left:
            if value == 0:
                if run_start is None:
                    run_start = position
            elif run_start is not None:
                if position - run_start >= SHORTEST_GAP_FRAMES:
                    runs.append((run_start + (position - run_start) // 2, position - run_start))
                run_start = None
            position += 1
    return count_gaps(runs), position


def count_gaps(runs):
    """The gaps among the silent runs (centre frame, length) of the loud
    tone. The modulator's zero crossings make a short silence each, about
    22050 frames apart but not exactly: the oscillator's float phase makes
    the period a little longer or shorter than a second, so the crossings
    drift from any fixed grid, by about 50 frames a second here. So a run is
    a crossing's when it is no longer than a crossing's silence can be and
    lies about a whole number of half periods from a run beside it; a lone
    run, with none beside it to tell, is taken by its length alone."""
    def like_crossings(a, b):
        distance = abs(a - b)
        halves = max(1, round(distance / CROSSING_FRAMES))
        return abs(distance - halves * CROSSING_FRAMES) <= CROSSING_DRIFT_FRAMES * halves

    gaps = 0
    for i, (centre, length) in enumerate(runs):
        beside = [runs[j][0] for j in (i - 1, i + 1) if 0 <= j < len(runs)]
        on_crossing = not beside or any(like_crossings(centre, other) for other in beside)
        if not on_crossing or length > NATURAL_SILENCE_FRAMES:
            gaps += 1
    return gaps


PATHS = {"pulseaudio:pulse": ("PulseAudio", "pulse"), "pipewire:pipewire": ("PipeWire", "pipewire"),
         "pipewire:pulse": ("pipewire-pulse", "pulse")}


def start_server(path):
    if path.startswith("pulseaudio:"):
        return PulseServer()
    return PipeWireServer(recorder="pipe-tunnel")


def measure_path(path, args, seed):
    """One run on one path from a fresh server: the sorted latencies, and
    the gaps and seconds of the soak (None without one)."""
    server = start_server(path)
    recorder = Recorder(server)
    home = tempfile.mkdtemp(prefix="amtone-latency-")
    soaked = None
    try:
        with Amtone(env=dict(server.client_env(), **args.env), home=home, alsa=True) as app:
            choose_alsa_device(app, PATHS[path][1])
            press(app, "r" * 900)
            press(app, QUIET)
            latencies = sorted(measure_latencies(app, recorder, args.keys, random.Random(seed)))
            if args.soak_seconds > 0:
                press(app, LOUD)
                if not recorder.read_until(lambda r: r.first_sound(max(0, r.frames() - RATE)) is not None):
                    raise SystemExit("no sound for the soak")
                gaps, frames = soak(recorder, args.soak_seconds)
                soaked = (gaps, frames / RATE)
            app.send("\x03")
            app.wait_exit()
    finally:
        recorder.close()
        server.close()
        shutil.rmtree(home, ignore_errors=True)
    return latencies, soaked


def table_row(path, run, latencies, soaked):
    name, device = PATHS[path]
    row = "| %-26s | %d | %4d | %4.0f | %4.0f | %4.0f | %4.0f | %4.0f |" % (
        "`%s` on %s" % (device, name), run, len(latencies), latencies[0], statistics.median(latencies),
        statistics.mean(latencies), latencies[int(0.9 * (len(latencies) - 1))], latencies[-1])
    if soaked:
        row += " %d gaps in %.0f s |" % soaked
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keys", type=int, default=50)
    parser.add_argument("--runs", type=int, default=1, help="runs of each path, each from a fresh start")
    parser.add_argument("--soak-seconds", type=float, default=0)
    parser.add_argument("--load", type=int, default=0, help="CPU-bound processes to run beside it")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--paths", nargs="+", choices=sorted(PATHS), default=list(PATHS),
                        help="server:device, each measured in turn (default all three)")
    parser.add_argument("--env", nargs="*", default=[], metavar="NAME=VALUE",
                        help="more of the program's environment, such as PIPEWIRE_LATENCY=2048/44100")
    args = parser.parse_args()
    args.env = dict(setting.split("=", 1) for setting in args.env)

    load = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.load)]
    rows = []
    ok = True
    try:
        for run in range(1, args.runs + 1):
            for path in args.paths:
                latencies, soaked = measure_path(path, args, args.seed + run)
                rows.append(table_row(path, run, latencies, soaked))
                print(rows[-1], flush=True)
                ok = ok and statistics.mean(latencies) <= MEAN_GOAL_MS and latencies[-1] <= MAX_GOAL_MS
                ok = ok and (soaked is None or soaked[0] == 0)
    finally:
        for process in load:
            process.kill()
            process.wait()
    print()
    print("key-to-ear latency in ms%s:" % (" with %d busy processes beside it" % args.load if args.load else ""))
    print("| path | run | keys | min | median | mean | p90 | max |%s" % (" soak |" if args.soak_seconds else ""))
    print("|---|---|---|---|---|---|---|---|%s" % ("---|" if args.soak_seconds else ""))
    for row in rows:
        print(row)
    print("latency: %s" % ("goals met" if ok else "goals missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
