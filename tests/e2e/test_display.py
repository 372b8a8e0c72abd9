"""The program and its window on a real X server that goes away, and a window
closed while keys pour in."""

import os
import select
import signal
import subprocess
import threading
import unittest

from harness import HINT, TIMEOUT, Amtone, ConsoleDrain, XServer, start_running

DISPLAY_LOST = "Error!\nThe display was lost.\n"


class DisplayLoss(unittest.TestCase):
    def assert_ended_by_the_loss(self, app):
        self.assertEqual(app.wait_exit(), 1)
        self.assertEqual(app.out.split(HINT, 1)[1], DISPLAY_LOST)
        self.assertTrue(app.terminal_restored())

    def test_the_server_going_away_while_it_plays_ends_it_with_an_error(self):
        for how, sig in (("crash", signal.SIGKILL), ("orderly end", signal.SIGTERM)):
            with self.subTest(how), XServer() as server, \
                    Amtone(env=server.program_env(), flips=True) as app:
                start_running(app)
                server.wait_window()
                app.wait_flips(2)  # drawn in the window, from the streaming thread
                server.kill(sig)
                self.assert_ended_by_the_loss(app)

    def test_the_server_going_away_during_the_shutdown_ends_it_with_an_error(self):
        # The streaming thread is held just before a flip, so the shutdown
        # waits for it; the server goes away then. The held flip either
        # draws into the dead connection (the streaming thread notices) or
        # is skipped (the graphics library's own shutdown notices).
        stops = {"Ctrl-C": lambda server, app, window: app.send("\x03"),
                 "window closed": lambda server, app, window: server.xwin("close", window)}
        for stop_name, stop in stops.items():
            for flip, noticed_by in (("f", "streaming thread"), ("s", "graphics library")):
                with self.subTest(stop=stop_name, noticed_by=noticed_by), XServer() as server, \
                        Amtone(env=server.program_env(), hold_flips=True) as app:
                    start_running(app)
                    window = server.wait_window()
                    app.flip_instruction("f")
                    app.wait_probe_event("held", times=2)  # one flip drawn, the next one held
                    app.forget_probe_events()
                    stop(server, app, window)
                    app.wait_probe_event("join")  # the shutdown has begun
                    server.kill()
                    app.flip_instruction(flip)
                    self.assert_ended_by_the_loss(app)


class KeyFeeder:
    """Writes keys into the program's terminal without end, until stopped."""

    def __init__(self, master, key):
        self._master = master
        self._chunk = key.encode() * 4096
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        os.set_blocking(self._master, False)
        while not self._stop.is_set():
            # The short wait only bounds how late a stop is seen.
            _, ready, _ = select.select([], [self._master], [], 0.1)
            if ready:
                try:
                    os.write(self._master, self._chunk)
                except BlockingIOError:
                    pass

    def stop(self):
        self._stop.set()
        self._thread.join(TIMEOUT)
        os.set_blocking(self._master, True)


class WindowCloseDuringKeyFlood(unittest.TestCase):
    """Keys that never stop coming must not keep the window's close from
    being honoured."""

    LINES_BEFORE_CLOSING = 2000  # the flood is well under way

    def setUp(self):
        self.server = XServer()
        self.addCleanup(self.server.stop)

    def close_the_window_during_the_flood(self, app):
        drain = ConsoleDrain(app)
        try:
            window = self.server.wait_window()
            drain.wait_lines(self.LINES_BEFORE_CLOSING)
            self.server.xwin("close", window)
            self.assertEqual(app.proc.wait(TIMEOUT), 0)
        finally:
            drain.stop()
        self.assertTrue(drain.tail.endswith("]  \r\n"), drain.tail[-200:])  # a whole line last

    def test_keys_typed_without_end_on_the_terminal(self):
        with Amtone(env=self.server.program_env()) as app:
            start_running(app)
            feeder = KeyFeeder(app.master, "z")
            try:
                self.close_the_window_during_the_flood(app)
            finally:
                feeder.stop()
            self.assertTrue(app.terminal_restored())

    def test_keys_piped_without_end(self):
        keys = subprocess.Popen(["sh", "-c", "printf 41; exec yes z"], stdout=subprocess.PIPE)
        self.addCleanup(keys.wait, TIMEOUT)
        self.addCleanup(keys.kill)
        with Amtone(env=self.server.program_env(), stdin=keys.stdout.fileno()) as app:
            keys.stdout.close()
            app.expect(HINT)  # the menus' keys came down the pipe too
            self.close_the_window_during_the_flood(app)
            self.assertTrue(app.terminal_restored())


if __name__ == "__main__":
    unittest.main()
