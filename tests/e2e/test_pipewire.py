import contextlib
import signal
import unittest

from harness import (FRAME_BYTES, GAP_FRAMES, SAMPLE_VALUES, STEADY_KEYS, Amtone, PipeWireServer, Recorder, choose_alsa_device,
                     killed_by)

BLOCK_FRAMES = 16384
RATE = 44100
# The quantum the program asks PipeWire's graph for.
QUANTUM_FRAMES = 512
QUANTUM = "%d/%d" % (QUANTUM_FRAMES, RATE)
# The longest fill the program keeps the device at, eight periods of 2048
# frames.
LONGEST_FILL_FRAMES = 8 * 2048
# Past the first seconds of sound, which size the device buffer, and a
# reopening's settling.
SIZED_AFTER_FRAMES = 8 * RATE
# Amplitude 4.5 and ten modulation cycles a second: every block has peaks
# beyond 16 bits, of either sign.
LOUD = "z" * 350 + "e" * 9


class CleanBlock:
    """Finds, in a recording, a block's worth of frames after start in
    which both channels are equal and the peaks of either sign are there.

    A late wake-up anywhere in PipeWire's graph (a loaded machine stalls
    for tens of milliseconds now and then) leaves a quantum in the
    recording in which one channel, or both, is silent or holds another
    quantum's samples; that is the server's and the machine's doing, and
    is waited out. What the program itself gets wrong shows in every
    block."""

    def __init__(self, start):
        self.scanned = start
        self.equal_since = start
        self.found = None

    def __call__(self, recorder):
        left, right = recorder.channels(self.scanned)
        for i, (l, r) in enumerate(zip(left, right)):
            if l != r:
                self.equal_since = self.scanned + i + 1
            elif self.scanned + i + 1 - self.equal_since >= BLOCK_FRAMES:
                block_left, _ = recorder.channels(self.equal_since)
                if {32767, -32768} <= set(block_left[:BLOCK_FRAMES]):
                    self.found = self.equal_since
                    return True
                self.equal_since += BLOCK_FRAMES // 4
        self.scanned += len(left)
        return False


class WholeSecond:
    """Finds, in a recording of the steady tone (STEADY_KEYS), a second
    after start with no gap in either channel. A machine's stall leaves a
    gap now and then, which is waited out; a device that runs dry at every
    cycle of the graph never gives one."""

    def __init__(self, start):
        self.scanned = start
        self.whole_since = start
        self.run = 0

    def __call__(self, recorder):
        left, right = recorder.channels(self.scanned)
        for i, (l, r) in enumerate(zip(left, right)):
            self.run = self.run + 1 if l == 0 or r == 0 else 0
            if self.run >= GAP_FRAMES:
                self.whole_since = self.scanned + i + 1
            elif self.scanned + i + 1 - self.whole_since >= RATE:
                return True
        self.scanned += len(left)
        return False


class PipeWire(unittest.TestCase):
    """A real, private PipeWire, its clock at the stream's 44100 Hz,
    reached through ALSA's pipewire device and through the pulse device
    on pipewire-pulse: what the null sink plays is the stream exactly."""

    def play_loud(self, stack, device, keys=LOUD, log_level=None, **env):
        """A private server (its debug log at log_level), its recorder, and
        the program playing the loud tone through device until the sink has
        sound; all closed with stack."""
        server = PipeWireServer(log_level=log_level)
        stack.callback(server.close)
        recorder = Recorder(server)
        stack.callback(recorder.close)
        app = stack.enter_context(Amtone(env=dict(server.client_env(), **env), alsa=True))
        choose_alsa_device(app, device)
        app.send(keys)
        app.expect_lines(2 * len(keys))
        self.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None), "no sound")
        return server, recorder, app

    def test_the_sink_plays_the_exact_samples(self):
        for device in ("pipewire", "pulse"):
            with self.subTest(device=device), contextlib.ExitStack() as stack:
                server, recorder, app = self.play_loud(stack, device)
                clean = CleanBlock(recorder.first_sound())
                self.assertTrue(recorder.read_until(clean, timeout=60),
                                "no block with both channels equal and loud; recorder: %s" % recorder.errors())

                # A stall moves or silences whole quanta but never makes a
                # sample the computation does not.
                left, right = recorder.channels()
                self.assertLessEqual(set(left) | set(right), SAMPLE_VALUES)

                app.send("\x03")
                self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
                self.assertTrue(app.terminal_restored())

    def test_the_stream_asks_the_graph_for_a_quantum_that_outlasts_a_stall(self):
        # The graph runs in quanta of the shortest latency a stream asks
        # for; the device's own period is far shorter. A user's setting
        # stands, and the device's buffer holds two of the user's quanta:
        # with less, the device would run dry at every cycle of the graph.
        # pipewire-pulse takes the quantum from the pulse device's period
        # instead, which is 256 frames on PulseAudio itself.
        for device, setting, asked in (("pipewire", None, QUANTUM), ("pipewire", "2048/44100", "2048/44100"),
                                       ("pulse", None, QUANTUM)):
            with self.subTest(device=device, setting=setting), contextlib.ExitStack() as stack:
                # Sound at the sink: the stream is in the graph.
                server, recorder, app = self.play_loud(stack, device, keys=STEADY_KEYS, PIPEWIRE_LATENCY=setting)
                self.assertEqual(server.stream_latencies("amtone"), [asked])
                self.assertTrue(recorder.read_until(WholeSecond(recorder.first_sound()), timeout=60),
                                "no second without a gap")
                app.send("\x03")
                self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))

    def test_through_pipewire_pulse_the_quantum_stays_the_period_whatever_the_fill(self):
        # pipewire-pulse runs the stream in quanta of the device's period.
        # The device is opened once, in periods of the quantum and with room
        # for the longest fill, of which the program keeps only what the
        # machine needs filled: growing the fill never opens it again nor
        # changes the quantum.
        with contextlib.ExitStack() as stack:
            server, recorder, app = self.play_loud(stack, "pulse", keys=STEADY_KEYS, log_level=3)
            heard = recorder.first_sound()
            self.assertTrue(recorder.read_until(lambda r: r.frames() > heard + SIZED_AFTER_FRAMES, timeout=60),
                            "the sink stopped")
            device_buffer = (LONGEST_FILL_FRAMES + QUANTUM_FRAMES) * FRAME_BYTES
            for asked in server.requested_buffers("amtone") + server.stream_buffers("amtone"):
                self.assertEqual(asked["minreq"], QUANTUM_FRAMES * FRAME_BYTES)
                self.assertEqual(asked["tlength"], device_buffer)
            self.assertEqual(server.stream_latencies("amtone"), [QUANTUM])
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))


if __name__ == "__main__":
    unittest.main()
