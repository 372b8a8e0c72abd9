"""Dropouts of a loud tone through the sound servers, counted by the server and in the recording.

For each player (amtone, and aplay at its default buffering as the
platform's own reference), each server and device (PulseAudio through
ALSA's "pulse"; PipeWire through ALSA's "pipewire" and through "pulse" on
pipewire-pulse), quiet and with N busy processes beside it: the tone plays
into a private server's null sink, whose monitor is recorded with 100 ms of
latency, for --seconds after --settle seconds of sound. Counted are:

- server underruns, what the server itself reports: PulseAudio's debug log
  lines "Implicit underrun" (its stream ran dry), pipewire-pulse's
  "UNDERFLOW" (what it tells its client). PipeWire 0.3.65 reports nothing
  of the kind for a native client such as ALSA's pipewire device ("-"):
  there only the recording tells.
- gaps: silences in the recording, in either channel, of at least 32
  frames (the harness's GAP_FRAMES: a PipeWire quantum is never shorter),
  and the seconds of silence they add up to. The tones are chosen to have
  no silence of their own that long (see the harness's STEADY_KEYS).

    python3 bench/dropouts.py [--seconds 20] [--load 1] [--servers pulseaudio pipewire]
                              [--players amtone aplay] [--devices pulse pipewire] [--list-gaps]

Needs AMTONE_BIN (the program), AMTONE_PIPEWIRE_ALSA (PipeWire's ALSA
plugin, see scripts/pipewire-alsa.sh), the tests' harness on PYTHONPATH
(PYTHONPATH=tests/e2e; `make bench` sets it) and what the test layer
installs, with aplay. Prints one table.
"""

import argparse
import contextlib
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from harness import STEADY_KEYS, Amtone, PipeWireServer, PulseServer, Recorder, choose_alsa_device, silent_runs

RATE = 44100
# aplay's tone: 441 Hz, a whole 100 frames a cycle, three times full scale
# and clipped, like the program's loud tone; a zero only at the crossings.
APLAY_PERIOD = b"".join(
    struct.pack("<hh", v, v) for v in (max(-32768, min(32767, round(3 * 32767 * math.sin(2 * math.pi * i / 100))))
                                       for i in range(100)))

SERVERS = {"pulseaudio": ("pulse",), "pipewire": ("pipewire", "pulse")}


class Log:
    """A server's log file, whose report lines are counted from a mark on."""

    def __init__(self, path, report):
        self.path, self.report, self.start = path, report, 0

    def mark(self):
        self.start = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def count(self):
        with open(self.path, "rb") as f:
            f.seek(self.start)
            return f.read().count(self.report)


@contextlib.contextmanager
def server_of(name, folder, recorder_name=None):
    """The server, and the log whose report lines are its underruns (None
    where it has none). recorder_name, on PipeWire, is how its sink is
    recorded (the harness's PIPEWIRE_RECORDERS)."""
    if name == "pulseaudio":
        path = os.path.join(folder, "pulseaudio.log")
        server = PulseServer(log_file=path, record_latency_ms=100)
        try:
            yield server, Log(path, b"Implicit underrun")
        finally:
            server.close()
    else:
        server = PipeWireServer(log_level=3, **({"recorder": recorder_name} if recorder_name else {}))
        try:
            yield server, Log(server.log_path("pipewire-pulse"), b"UNDERFLOW")
        finally:
            server.close()


@contextlib.contextmanager
def player_of(name, device, server, folder, seconds):
    if name == "amtone":
        with Amtone(env=server.client_env(), alsa=True) as app:
            choose_alsa_device(app, device)
            app.send(STEADY_KEYS)
            app.expect_lines(2 * len(STEADY_KEYS), timeout=60)
            yield
    else:
        tone = os.path.join(folder, "tone.raw")
        with open(tone, "wb") as f:
            f.write(APLAY_PERIOD * (int(seconds * RATE) // 100 + RATE // 10))
        with open(os.path.join(folder, "aplay.log"), "wb") as log:
            aplay = subprocess.Popen(["aplay", "-q", "-D", device, "-t", "raw", "-f", "S16_LE", "-c", "2",
                                      "-r", str(RATE), tone], env=dict(os.environ, **server.client_env()),
                                     stdout=log, stderr=log)
        try:
            yield
        finally:
            aplay.kill()
            aplay.wait()


def measure(player, server_name, device, load, seconds, settle, recorder_name):
    """One row of the table."""
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(load)]
    folder = tempfile.mkdtemp(prefix="amtone-dropouts-")
    try:
        with server_of(server_name, folder, recorder_name) as (server, log):
            recorder = Recorder(server)
            try:
                # The settling time and the measured time are counted in
                # frames recorded, on the sink's clock.
                with player_of(player, device, server, folder, settle + seconds + 30):
                    if not recorder.read_until(lambda r: r.first_sound() is not None, timeout=60):
                        raise SystemExit("%s through %s on %s: no sound" % (player, device, server_name))
                    start = recorder.first_sound() + int(settle * RATE)
                    end = start + int(seconds * RATE)
                    recorder.read_until(lambda r: r.frames() >= start, timeout=settle + 60)
                    log.mark()
                    if not recorder.read_until(lambda r: r.frames() >= end, timeout=2 * seconds + 60):
                        raise SystemExit("%s through %s on %s: the recording stopped" % (player, device, server_name))
                    underruns = log.count() if server_name == "pulseaudio" or device == "pulse" else None
                left, right = recorder.channels(start)
                return underruns, silent_runs(left[: end - start], right[: end - start])
            finally:
                recorder.close()
    finally:
        for process in busy:
            process.kill()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=20, help="measured per case (default 20)")
    parser.add_argument("--load", type=int, default=1,
                        help="busy processes beside it in the loaded cases; 0: quiet ones only (default 1)")
    parser.add_argument("--servers", nargs="+", choices=sorted(SERVERS), default=["pulseaudio", "pipewire"])
    parser.add_argument("--players", nargs="+", choices=["amtone", "aplay"], default=["amtone", "aplay"])
    parser.add_argument("--devices", nargs="+", choices=["pulse", "pipewire"], default=["pulse", "pipewire"],
                        help="the ALSA devices played through, where the server has them (default both)")
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds of sound before the measured time, for what adapts (default 5)")
    parser.add_argument("--pipewire-recorder", choices=["parec", "pw-record", "pipe-tunnel"], default=None,
                        help="how the PipeWire sink is recorded (default: the harness's choice)")
    parser.add_argument("--list-gaps", action="store_true",
                        help="also list each gap: where it begins in the measured time, and its length")
    parser.add_argument("--loads", nargs="+", type=int, default=None, metavar="N",
                        help="the numbers of busy processes to measure with, in place of 0 and --load")
    args = parser.parse_args()

    loads = sorted(set(args.loads)) if args.loads else sorted({0, args.load})
    rows = []
    header = ("player", "server", "device", "load", "seconds", "server underruns", "gaps", "silence (s)")
    for server_name in args.servers:
        for device in (d for d in SERVERS[server_name] if d in args.devices):
            for player in args.players:
                for load in loads:
                    began = time.monotonic()
                    underruns, gaps = measure(player, server_name, device, load, args.seconds, args.settle,
                                              args.pipewire_recorder)
                    row = (player, server_name, device, str(load), "%g" % args.seconds,
                           "-" if underruns is None else str(underruns), str(len(gaps)),
                           "%.2f" % (sum(frames for _, frames in gaps) / RATE))
                    rows.append(row)
                    print("  ".join(row) + "   (%.0f s)" % (time.monotonic() - began), file=sys.stderr, flush=True)
                    if args.list_gaps:
                        for first, frames in gaps:
                            print("    gap at %.3f s: %d frames" % (first / RATE, frames), file=sys.stderr, flush=True)

    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print("| " + " | ".join(v.ljust(w) for v, w in zip(row, widths)) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
