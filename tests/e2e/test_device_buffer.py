import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import SAMPLE_VALUES, TIMEOUT, Amtone, PulseServer, Recorder, choose_alsa_device, killed_by

RATE = 44100
PERIOD_MS = 256 / RATE * 1000
# The longest fill the device is kept at, eight periods of 2048 frames.
LONGEST_BUFFER_MS = 8 * 2048 / RATE * 1000
# The one before it, eight periods of 1024 frames.
SHORTER_BUFFER_MS = 8 * 1024 / RATE * 1000
# What the device is opened with, once: a period of 256 frames, and room
# for the longest fill and a period more, as the server logs the buffer a
# stream asks for.
DEVICE_BUFFER_MS = (8 * 2048 + 256) / RATE * 1000
# Longer than any buffer the program asks for: the streams that opening a
# device to look at it makes, with the plugin's own default buffer.
NO_PROGRAM_BUFFER_MS = 1000


def requested_buffers_ms(log_path):
    """The buffers the program's playback streams asked for, oldest first,
    from the server's debug log (each stream the ALSA plugin makes anew
    after an underrun asks again)."""
    with open(log_path, errors="replace") as log:
        found = re.findall(r"Requested tlength=([0-9.]+) ms", log.read())
    return [float(ms) for ms in found if float(ms) < NO_PROGRAM_BUFFER_MS]


def buffered_ms(server):
    """What the server holds queued for the program's stream now (its
    Buffer Latency), in ms; None while it has no stream."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=server.tool_env(), capture_output=True, text=True,
                         timeout=TIMEOUT).stdout
    found = re.findall(r"Buffer Latency: ([0-9]+) usec", out)
    return int(found[0]) / 1000 if len(found) == 1 else None


class DeviceBuffer(unittest.TestCase):
    """The device's buffer through a real PulseAudio server: a stall longer
    than any fill makes the program keep the longest fill, without opening
    the device again, and the sound goes on, exact, from there."""

    def test_a_stall_longer_than_the_fill_grows_it_to_the_longest_without_reopening(self):
        folder = tempfile.mkdtemp(prefix="amtone-device-buffer-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        server = PulseServer(log_file=os.path.join(folder, "pulseaudio.log"))
        self.addCleanup(server.close)
        recorder = Recorder(server)
        self.addCleanup(recorder.close)
        with Amtone(env=server.client_env(), alsa=True) as app:
            choose_alsa_device(app, "pulse")
            app.send("z" * 300)  # amplitude 4: sound at almost every sample
            app.expect_lines(600)
            self.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None), "no sound")
            # Eight seconds of the sink's own clock: past the first seconds,
            # which size the fill.
            heard = recorder.first_sound()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > heard + 8 * RATE), "the sink stopped")
            # Never more than the longest fill (a busy machine may have
            # chosen it already). The stream may be between two for a moment
            # (the ALSA plugin makes one anew after an underrun).
            readings = []

            def read_fill(_):
                readings.append(buffered_ms(server))
                return readings[-1] is not None

            self.assertTrue(recorder.read_until(read_fill), "no stream")
            self.assertLessEqual(readings[-1], LONGEST_BUFFER_MS + PERIOD_MS)

            app.proc.send_signal(signal.SIGSTOP)
            stopped = recorder.frames()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > stopped + RATE), "the sink stopped")
            app.proc.send_signal(signal.SIGCONT)

            # The fill comes to more than the next shorter fill (8 x 1024
            # frames) could ever hold, as the sink plays on (each look waits
            # for more of its sound). It may stay a little under the longest
            # while a block is computed late (a sanitizer build).

            def kept_longest(_):
                readings.append(buffered_ms(server))
                return readings[-1] is not None and readings[-1] > SHORTER_BUFFER_MS + PERIOD_MS

            self.assertTrue(recorder.read_until(kept_longest), "the fill stayed at %s ms" % readings[-5:])
            grown = recorder.frames()
            self.assertTrue(recorder.read_until(lambda r: r.first_sound(grown) is not None), "no sound after")
            start = recorder.first_sound(grown)
            self.assertTrue(recorder.read_until(lambda r: r.frames() > start + RATE), "the sink stopped")
            left, right = recorder.channels(start)
            self.assertEqual(list(left[:RATE]), list(right[:RATE]))
            self.assertLessEqual(set(left[:RATE]), SAMPLE_VALUES)
            # Every stream the program made (the ALSA plugin makes one anew
            # after the underrun the stall caused) asked for the same device
            # buffer: growing never opened the device again.
            requested = requested_buffers_ms(server.log_file)
            self.assertTrue(requested and all(abs(ms - DEVICE_BUFFER_MS) < 0.1 for ms in requested), requested)

            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertTrue(app.terminal_restored())


if __name__ == "__main__":
    unittest.main()
