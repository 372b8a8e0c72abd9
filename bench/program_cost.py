"""What the whole program costs while it plays, measured from outside.

The program runs under NoSound, with its window on a private X server
(Xvfb, the graphics library's x11 driver), on a private Wayland compositor
(weston's headless back end, the wayland driver) or without one (the dummy
driver). Once it plays and a few blocks have passed, its threads are read
from /proc over the measured span: CPU time (schedstat) and voluntary
context switches, the times a thread went to sleep and was woken again.
With a window the display server's own CPU time is read beside them: what
the program makes the server do is part of its cost.

    python3 bench/program_cost.py [--video x11,wayland,dummy] [--seconds 30]
        [--rounds 1] [--key-every SECONDS] [--program LABEL:BINARY[:VAR=VALUE...]]...

Absolute shares move by a factor of two from run to run on a shared
machine: to compare builds or settings, give each as a --program. They run
one after the other in every round, in turns, and each is also given as a
ratio to the first one, taken round by round. Without --program, the
program is AMTONE_BIN. VAR=VALUE pairs go into that program's environment,
for instance SDL_RENDER_DRIVER=opengl. The display servers come from the tests'
harness, on PYTHONPATH (PYTHONPATH=tests/e2e; `make bench` sets it); where
the graphics library cannot open a window on weston (AMTONE_SDL_VIDEO_PROBE
asks it), the wayland runs are skipped with the reason.

With --key-every, a key ("z", the carrier's amplitude up) is sent at that
interval all along: every block then has a new picture to draw and show.

The main thread is the control loop. The streaming thread is told from the
others by its work: of the threads that kept the program's name (the
graphics driver names its own), the one other than the main thread that
used the most CPU.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

BLOCK_SECONDS = 16384 / 44100
START_UP_SECONDS = 3.0  # menus, window, the first blocks and their pictures
KEY = b"z"


class Program:
    def __init__(self, given):
        label, binary, *assignments = given.split(":")
        self.label, self.binary = label, binary
        self.env = dict(assignment.split("=", 1) for assignment in assignments)


def thread_figures(pid):
    """{tid: (name, cpu seconds, voluntary switches)} of a process now."""
    figures = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                cpu = int(f.read().split()[0]) / 1e9
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue  # ended meanwhile
        figures[int(tid)] = (status["Name"].strip(), cpu, int(status["voluntary_ctxt_switches"]))
    return figures


def process_cpu(pid):
    return sum(cpu for _, cpu, _ in thread_figures(pid).values())


class Console:
    """Reads what the program prints, so that its output never backs up, and
    tells when the key hint has come."""

    def __init__(self, stream, hint):
        self.playing = threading.Event()
        self._hint = hint.encode()
        self._stream = stream
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        seen = b""
        for chunk in iter(lambda: os.read(self._stream.fileno(), 65536), b""):
            if not self.playing.is_set():
                seen += chunk
                if self._hint in seen:
                    self.playing.set()

    def join(self):
        self._thread.join(10)


def measure(harness, program, video, server, seconds, key_every):
    """One run: the program's shares over the span, by thread, and the
    display server's."""
    home = tempfile.mkdtemp(prefix="amtone-cost-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "SDL_VIDEODRIVER": video}
    if server:
        env.update(server.program_env())
    env.update(program.env)
    server_pid = server.proc.pid if server else None
    proc = subprocess.Popen([program.binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    console = Console(proc.stdout, harness.HINT)
    try:
        proc.stdin.write(b"41")  # NoSound, its one driver
        proc.stdin.flush()
        if not console.playing.wait(20):
            raise SystemExit("%s did not start playing" % program.label)
        time.sleep(START_UP_SECONDS)
        before, server_before = thread_figures(proc.pid), process_cpu(server_pid) if server_pid else 0.0
        started = time.monotonic()
        next_key = started
        while time.monotonic() < started + seconds:
            if key_every:
                proc.stdin.write(KEY)
                proc.stdin.flush()
                next_key += key_every
                time.sleep(max(0.0, min(next_key, started + seconds) - time.monotonic()))
            else:
                time.sleep(started + seconds - time.monotonic())
        after, server_after = thread_figures(proc.pid), process_cpu(server_pid) if server_pid else 0.0
        wall = time.monotonic() - started
    finally:
        proc.terminate()
        proc.wait(20)
        proc.stdin.close()
        console.join()
        proc.stdout.close()
        shutil.rmtree(home, ignore_errors=True)

    main_name = after[proc.pid][0]
    spent = {tid: (after[tid][1] - before.get(tid, (None, 0.0, 0))[1],
                   after[tid][2] - before.get(tid, (None, 0.0, 0))[2]) for tid in after}
    streaming = max((tid for tid in after if tid != proc.pid and after[tid][0] == main_name),
                    key=lambda tid: spent[tid][0], default=None)
    others = [tid for tid in after if tid not in (proc.pid, streaming)]

    def share(cpu):
        return 100.0 * cpu / wall

    return {
        "program %": share(sum(cpu for cpu, _ in spent.values())),
        "main %": share(spent[proc.pid][0]),
        "streaming %": share(spent[streaming][0]) if streaming else 0.0,
        "others %": share(sum(spent[tid][0] for tid in others)),
        "display server %": share(server_after - server_before),
        "main wake-ups/s": spent[proc.pid][1] / wall,
        "streaming wake-ups/block": spent[streaming][1] / wall * BLOCK_SECONDS if streaming else 0.0,
    }


COLUMNS = ["program %", "main %", "streaming %", "others %", "display server %", "main wake-ups/s",
           "streaming wake-ups/block"]


def report(video, key_every, programs, runs):
    """The median of every figure over the rounds, and each program's share
    as a ratio to the first program's, round by round."""
    first = runs[programs[0].label]
    print("\n%s video, %s, %d round(s); medians" % (video, "a key every %g s" % key_every if key_every else "no key",
                                                   len(first)))
    label_width = max(len(program.label) for program in programs) + 2
    widths = [len(column) + 3 for column in COLUMNS]
    print("".ljust(label_width) + "".join(column.rjust(width) for column, width in zip(COLUMNS, widths))
          + "   program %% / %s's" % programs[0].label)
    for program in programs:
        rows = runs[program.label]
        medians = [statistics.median(row[column] for row in rows) for column in COLUMNS]
        ratios = [row["program %"] / base["program %"] for row, base in zip(rows, first)]
        print(program.label.ljust(label_width)
              + "".join(("%.3f" % value).rjust(width) for value, width in zip(medians, widths))
              + "   %.3f (%s)" % (statistics.median(ratios), " ".join("%.3f" % ratio for ratio in ratios)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--video", default="x11,wayland,dummy")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--key-every", type=float, default=0)
    parser.add_argument("--program", action="append", default=[])
    args = parser.parse_args()
    if not args.program and "AMTONE_BIN" not in os.environ:
        parser.error("no --program and no AMTONE_BIN")
    programs = [Program(given) for given in args.program] or [Program("amtone:" + os.environ["AMTONE_BIN"])]
    # The tests' harness starts the X server and knows the key hint. It
    # reads AMTONE_BIN as it loads.
    os.environ.setdefault("AMTONE_BIN", programs[0].binary)
    import harness

    for video in args.video.split(","):
        if video == "wayland":
            reason = harness.wayland_unusable_here()
            if reason:
                print("\nwayland video: skipped: " + reason)
                continue
        runs = {program.label: [] for program in programs}
        servers = {"x11": harness.XServer, "wayland": harness.Weston}
        server = servers[video]() if video in servers else None
        try:
            for round_number in range(args.rounds):
                # In turns: the order is reversed every other round, so that
                # no program always follows the same one.
                order = programs if round_number % 2 == 0 else programs[::-1]
                for program in order:
                    runs[program.label].append(measure(harness, program, video, server, args.seconds,
                                                       args.key_every))
        finally:
            if server:
                server.stop()
        report(video, args.key_every, programs, runs)


if __name__ == "__main__":
    main()
