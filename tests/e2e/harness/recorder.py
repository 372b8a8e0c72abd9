"""Records what a sound server's null sink plays, and reads the channels
of what was recorded."""

import fcntl
import os
import select
import subprocess
import tempfile
import time

from .processes import TIMEOUT

# The stream's frames, as the program plays them and the sink records them:
# 16-bit stereo at 44100 Hz.
FRAME_BYTES = 4

# Every value a sample of the stream can take: the carrier's output
# truncated to a whole number, times 10000, saturated to 16 bits.
SAMPLE_VALUES = frozenset({-32768, -30000, -20000, -10000, 0, 10000, 20000, 30000, 32767})

_F_SETPIPE_SZ = 1031


def channels(data, start_frame=0):
    """The left and the right channel of raw 16-bit stereo frames (a bytes
    or bytearray) in this machine's byte order, the one the program plays
    in, from start_frame on; a frame cut short at the end is left out.
    Both are views of data: a bytearray cannot grow while they are held."""
    whole = len(data) // FRAME_BYTES * FRAME_BYTES
    samples = memoryview(data)[start_frame * FRAME_BYTES:whole].cast("h")
    return samples[0::2], samples[1::2]


# Keys that make the program's tone steady: carrier amplitude 4 (300
# presses of "z"), then the modulator at 100 Hz and amplitude 3. Each
# sample is the carrier's sine times 3 * 3 * 4 = 36 times the modulator's
# sine, truncated. It is silent only where that product stays within
# (-1, 1): a few frames around each zero crossing of either sine, 16 frames
# at the most (the two frequencies make a pattern that repeats ten times a
# second; computed over it with the program's own single-precision steps).
# With the modulator at its start values, 1 Hz and amplitude 1, the tone
# would fall silent for a twelfth of a second twice a second.
STEADY_KEYS = "z" * 300 + "e" * 99 + "r" * 200
# A gap in a recording of that tone: longer than any silence it makes by
# itself, and shorter than the least a server inserts (PipeWire: a
# quantum, 32 frames at the very least).
GAP_FRAMES = 32


def silent_runs(left, right, shortest=GAP_FRAMES):
    """Each run of at least shortest frames in which either channel is
    silent, as (first frame, frames): the gaps a listener hears."""
    runs = []
    run = 0
    for i, (l, r) in enumerate(zip(left, right)):
        if l == 0 or r == 0:
            run += 1
            continue
        if run >= shortest:
            runs.append((i - run, run))
        run = 0
    if run >= shortest:
        runs.append((len(left) - run, run))
    return runs


def widen_pipe(fd):
    """Gives the pipe behind fd the most room the system allows (seconds of
    sound, not the default 64 KiB, 0.37 s): its writer loses what finds it
    full whenever its reader is slow to read."""
    with open("/proc/sys/fs/pipe-max-size") as f:
        fcntl.fcntl(fd, _F_SETPIPE_SZ, int(f.read()))


class Recorder:
    """Records what a server's null sink plays, as 16-bit stereo frames at
    44100 Hz, with the monotonic time each chunk arrived. The server says
    how (record_command); what the recorder says on standard error is kept
    (errors())."""

    def __init__(self, server):
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(server.record_command(), env=server.tool_env(), stdout=subprocess.PIPE,
                                     stderr=self._stderr)
        # Seconds of sound, not the default 64 KiB (0.37 s): a recorder
        # that finds the pipe full blocks, and loses what the sink plays
        # meanwhile, whenever this process is slow to read.
        widen_pipe(self.proc.stdout.fileno())
        self.data = bytearray()
        self.arrivals = []  # (monotonic time, bytes recorded by then)

    def read_until(self, condition, timeout=TIMEOUT):
        """Reads until condition(self) holds; False if the time runs out or
        the recording ends first."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while not condition(self):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return False
            chunk = os.read(fd, 65536)
            if not chunk:
                return False
            self.data += chunk
            self.arrivals.append((time.monotonic(), len(self.data)))
        return True

    def frames(self):
        return len(self.data) // FRAME_BYTES

    def channels(self, start_frame=0):
        """The left and the right channel recorded so far, from start_frame
        on (see channels)."""
        return channels(self.data, start_frame)

    def first_sound(self, start_frame=0):
        """The first frame from start_frame on whose left sample is not
        zero."""
        left, _ = self.channels(start_frame)
        for i, value in enumerate(left):
            if value != 0:
                return start_frame + i
        return None

    def errors(self):
        """What the recorder has printed on standard error so far."""
        self._stderr.seek(0)
        return self._stderr.read().decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
        self._stderr.close()
