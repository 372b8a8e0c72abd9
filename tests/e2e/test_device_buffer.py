import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import SAMPLE_VALUES, TIMEOUT, Amtone, PulseServer, Recorder, choose_alsa_device, killed_by

RATE = 44100
# The longest device buffer, eight periods of 2048 frames, as the server
# logs the buffer a stream asks for.
LONGEST_BUFFER_MS = 8 * 2048 / RATE * 1000
# The first, eight periods of 256 frames.
FIRST_BUFFER_MS = 8 * 256 / RATE * 1000
# Longer than any buffer the program asks for: the streams that opening a
# device to look at it makes, with the plugin's own default buffer.
NO_PROGRAM_BUFFER_MS = 1000


class ServerLog:
    """The server's debug log, and `pactl subscribe` on it to wait by: a
    stream that is (re)created is logged with the buffer it asked for
    before the server announces it."""

    def __init__(self, server):
        self.path = server.log_file
        self.events = subprocess.Popen(["pactl", "subscribe"], env=server.tool_env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)

    def requested_buffers_ms(self):
        """The buffers the program's playback streams asked for, oldest
        first (each reopening of the device, and each stream the ALSA
        plugin makes anew after an underrun, asks again)."""
        with open(self.path, errors="replace") as log:
            found = re.findall(r"Requested tlength=([0-9.]+) ms", log.read())
        return [float(ms) for ms in found if float(ms) < NO_PROGRAM_BUFFER_MS]

    def wait_until(self, condition, what):
        """Waits, event by event, until condition() holds."""
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.events.stdout], [], [], left)[0]:
                raise AssertionError("%s: the streams asked for %s ms" % (what, self.requested_buffers_ms()))
            self.events.stdout.readline()

    def close(self):
        self.events.kill()
        self.events.wait(TIMEOUT)
        self.events.stdout.close()


def is_longest(ms):
    return abs(ms - LONGEST_BUFFER_MS) < 0.1


class DeviceBuffer(unittest.TestCase):
    """The device's buffer through a real PulseAudio server: a stall longer
    than any buffer makes it grow to the longest, and the sound goes on,
    exact, from there."""

    def test_a_stall_longer_than_the_buffer_grows_it_to_the_longest(self):
        folder = tempfile.mkdtemp(prefix="amtone-device-buffer-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        server = PulseServer(log_file=os.path.join(folder, "pulseaudio.log"))
        self.addCleanup(server.close)
        recorder = Recorder(server)
        self.addCleanup(recorder.close)
        log = ServerLog(server)
        self.addCleanup(log.close)
        with Amtone(env=server.client_env(), alsa=True) as app:
            choose_alsa_device(app, "pulse")
            app.send("z" * 300)  # amplitude 4: sound at almost every sample
            app.expect_lines(600)
            self.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None), "no sound")
            # Eight seconds of the sink's own clock: past the first seconds,
            # which size the buffer, and past the settling of a new device.
            heard = recorder.first_sound()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > heard + 8 * RATE), "the sink stopped")
            # PulseAudio itself, asked its name, is not taken for
            # pipewire-pulse, whose first buffer is the longest.
            self.assertAlmostEqual(log.requested_buffers_ms()[0], FIRST_BUFFER_MS, delta=0.1)

            app.proc.send_signal(signal.SIGSTOP)
            stopped = recorder.frames()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > stopped + RATE), "the sink stopped")
            app.proc.send_signal(signal.SIGCONT)

            # Whatever the first seconds chose (a busy machine may already
            # have chosen the longest), the stream plays with the longest
            # buffer after the stall.
            log.wait_until(lambda: is_longest(log.requested_buffers_ms()[-1]), "no longest buffer after the stall")
            grown = recorder.frames()
            self.assertTrue(recorder.read_until(lambda r: r.first_sound(grown) is not None), "no sound after")
            start = recorder.first_sound(grown)
            self.assertTrue(recorder.read_until(lambda r: r.frames() > start + RATE), "the sink stopped")
            left, right = recorder.channels(start)
            self.assertEqual(list(left[:RATE]), list(right[:RATE]))
            self.assertLessEqual(set(left[:RATE]), SAMPLE_VALUES)
            # It never shrinks back: from the first longest on, every stream
            # asks for the longest.
            requested = log.requested_buffers_ms()
            first_longest = next(i for i, ms in enumerate(requested) if is_longest(ms))
            self.assertTrue(all(is_longest(ms) for ms in requested[first_longest:]), requested)

            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertTrue(app.terminal_restored())


if __name__ == "__main__":
    unittest.main()
