import os
import re
import select
import signal
import subprocess
import time
import unittest

from harness import SAMPLE_VALUES, TIMEOUT, Amtone, PulseServer, Recorder, choose_alsa_device, killed_by

RATE = 44100
# The longest device buffer, eight periods of 2048 frames, which a sound
# server reports as seven or eight of them; the next shorter one is at most
# eight of 1024 (186 ms).
LONGEST_BUFFER_AT_LEAST = 7 * 2048 / RATE


class SinkInputEvents:
    """`pactl subscribe` on the server: each line is an event."""

    def __init__(self, server):
        self.env = server.tool_env()
        self.proc = subprocess.Popen(["pactl", "subscribe"], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def buffer_seconds(self):
        """The playing stream's buffer, as the server reports it."""
        listing = subprocess.run(["pactl", "list", "sink-inputs"], env=self.env, capture_output=True,
                                 text=True, timeout=TIMEOUT).stdout
        found = re.findall(r"Buffer Latency: (\d+) usec", listing)
        return int(found[0]) / 1e6 if found else None

    def wait_buffer(self, condition):
        """Waits, event by event, until the stream's buffer meets condition."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            seconds = self.buffer_seconds()
            if seconds is not None and condition(seconds):
                return seconds
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise AssertionError("the buffer stayed at %s s" % seconds)
            self.proc.stdout.readline()

    def close(self):
        self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()


class DeviceBuffer(unittest.TestCase):
    """The device's buffer through a real PulseAudio server: a stall longer
    than any buffer makes it grow to the longest, and the sound goes on,
    exact, from there."""

    def test_a_stall_longer_than_the_buffer_grows_it_to_the_longest(self):
        server = PulseServer()
        self.addCleanup(server.close)
        recorder = Recorder(server)
        self.addCleanup(recorder.close)
        events = SinkInputEvents(server)
        self.addCleanup(events.close)
        with Amtone(env=server.client_env(), alsa=True) as app:
            choose_alsa_device(app, "pulse")
            app.send("z" * 300)  # amplitude 4: sound at almost every sample
            app.expect_lines(600)
            self.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None), "no sound")
            # Eight seconds of the sink's own clock: past the first seconds,
            # which size the buffer, and past the settling of a new device.
            heard = recorder.first_sound()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > heard + 8 * RATE), "the sink stopped")
            before = events.buffer_seconds()
            self.assertIsNotNone(before)

            app.proc.send_signal(signal.SIGSTOP)
            stopped = recorder.frames()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > stopped + RATE), "the sink stopped")
            app.proc.send_signal(signal.SIGCONT)

            # Whatever the first seconds chose (a busy machine may already
            # have chosen the longest), the stall leaves the longest. What
            # the server reports moves by a few milliseconds from one
            # listing to the next: only the kind of buffer is compared.
            events.wait_buffer(lambda seconds: seconds >= LONGEST_BUFFER_AT_LEAST)
            grown = recorder.frames()
            self.assertTrue(recorder.read_until(lambda r: r.first_sound(grown) is not None), "no sound after")
            start = recorder.first_sound(grown)
            self.assertTrue(recorder.read_until(lambda r: r.frames() > start + RATE), "the sink stopped")
            left, right = recorder.channels(start)
            self.assertEqual(list(left[:RATE]), list(right[:RATE]))
            self.assertLessEqual(set(left[:RATE]), SAMPLE_VALUES)
            # It never shrinks back.
            self.assertGreaterEqual(events.buffer_seconds(), LONGEST_BUFFER_AT_LEAST)

            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertTrue(app.terminal_restored())


if __name__ == "__main__":
    unittest.main()
