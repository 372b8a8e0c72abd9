import os
import shutil
import signal
import tempfile
import time
import unittest

from harness import (HINT, SAMPLE_VALUES, Amtone, PulseServer, Recorder, XServer, channels, choose_alsa_device,
                     cpu_seconds, home_with_asoundrc, killed_by, start_running, wait_file_size)

BLOCK = 65536
RATE = 44100
BLOCK_SECONDS = 16384 / RATE


def samples(data):
    """(left, right) pairs of a raw 16-bit stereo capture."""
    return list(zip(*channels(data)))


class NoSoundPace(unittest.TestCase):
    def test_the_callback_runs_at_the_real_time_pace(self):
        with Amtone(probe=True) as app:
            start_running(app)
            times = app.wait_blocks(9)
            # Absolute deadlines: eight blocks take eight block times, no drift.
            self.assertAlmostEqual(times[-1] - times[0], 8 * BLOCK_SECONDS, delta=0.15)
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))

    def test_after_a_stall_missed_blocks_are_skipped_not_computed_in_a_burst(self):
        with Amtone(probe=True) as app:
            start_running(app)
            app.wait_blocks(2)
            app.proc.send_signal(signal.SIGSTOP)
            time.sleep(4)  # the stall itself: eleven blocks' worth
            resumed = time.monotonic()
            app.proc.send_signal(signal.SIGCONT)
            # Collect blocks until one falls a second after the resume.
            blocks = []
            while not blocks or blocks[-1] < resumed + 1.0:
                blocks += app.wait_blocks(1)
            in_first_second = [t for t in blocks if resumed <= t < resumed + 1.0]
            self.assertLessEqual(len(in_first_second), 4, in_first_second)  # 3 at the real-time pace
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))


ASOUNDRC = """
pcm.amtone_test {
    type file
    slave.pcm "null"
    file "%s"
    format "raw"
}
"""


class AlsaDevice(unittest.TestCase):
    """A real ALSA device, defined by a test-only configuration: the stream
    lands in a file as fast as the device is given it. The null plugin under
    it never blocks, so only the program holds it to the clock."""

    def setUp(self):
        self.capture_dir = tempfile.mkdtemp(prefix="amtone-capture-")
        self.addCleanup(shutil.rmtree, self.capture_dir, True)
        self.capture = os.path.join(self.capture_dir, "capture.raw")
        self.home = home_with_asoundrc(self, ASOUNDRC % self.capture)

    def block_after_keys(self, app, keys):
        """Sends keys and returns a block's worth of the capture computed
        wholly after them."""
        app.send(keys)
        app.expect_lines(2 * len(keys))
        # What was computed before the keys and not yet in the file is at
        # most a block and the device's short buffer: two blocks on, the
        # capture holds only samples computed after them.
        start = os.path.getsize(self.capture) + 2 * BLOCK
        wait_file_size(self.capture, start + BLOCK)
        with open(self.capture, "rb") as f:
            f.seek(start)
            return samples(f.read(BLOCK))

    def test_the_device_is_listed_opened_and_plays_the_stream(self):
        with Amtone(home=self.home, alsa=True) as app:
            choose_alsa_device(app, "amtone_test")
            wait_file_size(self.capture, 2 * BLOCK)
            with open(self.capture, "rb") as f:
                start = samples(f.read(2 * BLOCK))
            self.assertEqual(set(start), {(0, 0)})  # the start values are silent

            louder = self.block_after_keys(app, "z" * 50)  # carrier amplitude 1.5
            self.assertTrue(all(left == right for left, right in louder))
            self.assertEqual({left for left, _ in louder}, {-10000, 0, 10000})

            # Amplitude 4.5 and ten modulation cycles a second: peaks beyond 16 bits.
            loudest = self.block_after_keys(app, "z" * 300 + "e" * 9)
            values = {left for left, _ in loudest}
            self.assertTrue(values <= SAMPLE_VALUES)
            self.assertIn(32767, values)
            self.assertIn(-32768, values)

            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertTrue(app.terminal_restored())

    def test_a_device_that_never_blocks_is_held_to_the_clock(self):
        with Amtone(home=self.home, probe=True, alsa=True) as app:
            choose_alsa_device(app, "amtone_test")
            app.wait_blocks(2)
            size, began, cpu = os.path.getsize(self.capture), time.monotonic(), cpu_seconds(app.proc.pid)
            app.wait_blocks(8)  # about three seconds
            frames = (os.path.getsize(self.capture) - size) / 4
            elapsed = time.monotonic() - began
            cpu_share = (cpu_seconds(app.proc.pid) - cpu) / elapsed
            # Unheld, the device took 58 million frames a second and a core.
            self.assertLess(frames / elapsed, 1.05 * RATE)
            self.assertGreater(frames / elapsed, 0.5 * RATE)
            self.assertLess(cpu_share, 0.5)
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))


BROKEN_ASOUNDRC = """
pcm.amtone_broken {
    type file
    slave.pcm "null"
    file "/nonexistent/directory/capture-%r.raw"
    format "raw"
}
"""


class BrokenAlsaDevice(unittest.TestCase):
    """A device that opens but fails every write: the stream goes on at the
    clock's pace, and nothing reaches the console."""

    def test_write_errors_are_survived_in_silence(self):
        home = home_with_asoundrc(self, BROKEN_ASOUNDRC)
        with Amtone(home=home, probe=True, alsa=True) as app:
            choose_alsa_device(app, "amtone_broken")
            times = app.wait_blocks(4)
            self.assertGreater(times[-1] - times[0], 2.5 * BLOCK_SECONDS)  # paced, not spinning
            app.send("z")
            lines = app.expect_lines(2)
            self.assertTrue(lines[0].startswith("Freq [440.000000] Ampl [1.010000]"), lines)
            app.proc.send_signal(signal.SIGTERM)
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGTERM))
            self.assertEqual(app.out.split(HINT, 1)[1], "".join(lines))


class SoundServer(unittest.TestCase):
    """A real PulseAudio server, reached through ALSA's pulse device."""

    def test_the_sound_comes_back_when_the_server_restarts(self):
        server = PulseServer()
        self.addCleanup(server.close)
        recorder = Recorder(server)
        self.addCleanup(recorder.close)
        home = tempfile.mkdtemp(prefix="amtone-home-")  # no ALSA configuration of its own
        self.addCleanup(shutil.rmtree, home, True)
        with Amtone(home=home, env=server.client_env(), probe=True, alsa=True) as app:
            choose_alsa_device(app, "pulse")
            app.send("z" * 300)  # amplitude 4: sound at almost every sample
            app.expect_lines(600)
            self.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None), "no sound")

            server.kill()
            recorder.close()
            app.wait_blocks(3)  # the stream goes on without its device
            server.start()
            recorder = Recorder(server)
            self.addCleanup(recorder.close)
            self.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None), "no sound again")
            # Counted on the sink's own clock, from the moment the new server
            # began recording: how long it played silence.
            self.assertLess(recorder.first_sound() / RATE, 3.0)

            app.proc.send_signal(signal.SIGTERM)
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGTERM))
            self.assertTrue(app.terminal_restored())
            # Nothing but the keys' own lines after the hint: the outage is silent.
            self.assertEqual(app.out.split(HINT, 1)[1].count("\n"), 600)


class Window(unittest.TestCase):
    """The real window, on a real X server."""

    def setUp(self):
        self.server = XServer()
        self.addCleanup(self.server.stop)

    def test_the_window_shows_both_curves_and_closing_it_ends_the_program(self):
        with Amtone(env=self.server.program_env(), probe=True) as app:
            start_running(app)
            window = self.server.wait_window()
            app.wait_blocks(3)
            width, height, pixels = self.server.shot(window)
            self.assertEqual((width, height), (640, 480))

            rows = {b"\xff\x00\xff": set(), b"\xff\xff\xff": set()}
            columns = {b"\xff\x00\xff": set(), b"\xff\xff\xff": set()}
            others = set()
            for i in range(width * height):
                rgb = pixels[3 * i: 3 * i + 3]
                if rgb in rows:
                    rows[rgb].add(i // width)
                    columns[rgb].add(i % width)
                elif rgb != b"\x00\x00\x00":
                    others.add(rgb)
            self.assertEqual(others, set())
            magenta, white = rows[b"\xff\x00\xff"], rows[b"\xff\xff\xff"]
            self.assertEqual((min(magenta), max(magenta) >= 249, max(magenta) <= 250), (230, True, True))
            self.assertEqual((min(white), max(white) >= 339, max(white) <= 340), (140, True, True))
            self.assertEqual(len(columns[b"\xff\xff\xff"]), 640)

            self.server.xwin("close", window)
            self.assertEqual(app.wait_exit(), 0)
            self.assertTrue(app.terminal_restored())


if __name__ == "__main__":
    unittest.main()
