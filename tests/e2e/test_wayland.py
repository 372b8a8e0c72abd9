"""The program and its window on a real Wayland compositor (weston's
headless back end): the menus, the keys and the picture, and the compositor
going away. Skipped, with the reason, where the graphics library cannot open
a window on weston at all."""

import os
import shutil
import signal
import tempfile
import unittest

from harness import HINT, Amtone, Weston, killed_by, read_ppm, start_running, wayland_unusable_here

DISPLAY_LOST = "Error!\nThe display was lost.\n"
WHITE = b"\xff\xff\xff"


def setUpModule():
    reason = wayland_unusable_here()
    if reason:
        raise unittest.SkipTest("no Wayland window here: " + reason)


class WaylandWindow(unittest.TestCase):
    def setUp(self):
        self.compositor = Weston()
        self.addCleanup(self.compositor.stop)
        folder = tempfile.mkdtemp(prefix="amtone-picture-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.presented = os.path.join(folder, "presented.ppm")

    def start(self):
        app = Amtone(env=dict(self.compositor.program_env(), AMTONE_TEST_PICTURE=self.presented), probe=True)
        try:
            start_running(app)
            return app
        except BaseException:
            app.close()
            raise

    def next_picture(self, app):
        """The picture the program presents next, as the probe saved it."""
        app.forget_probe_events()
        app.wait_probe_event("present")
        return read_ppm(self.presented)

    def test_it_plays_the_keys_apply_and_each_picture_is_presented(self):
        with self.start() as app:
            first = self.next_picture(app)
            self.assertEqual(first[:2], (640, 480))
            self.assertIn(WHITE, first[2], "the carrier is drawn in white")
            app.send("s")  # the carrier's amplitude down: a lower curve
            lines = app.expect_lines(2)
            self.assertTrue(all(line.startswith("Freq [") for line in lines), lines)
            self.assertNotEqual(self.next_picture(app), first)
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertTrue(app.terminal_restored())

    def test_the_compositor_going_away_ends_it_with_an_error(self):
        # SDL 2 reports a dead Wayland connection as a request to quit, the
        # same event as a window closed by the user: the program must not
        # take it for one and end with status 0.
        for how, sig in (("crash", signal.SIGKILL), ("orderly end", signal.SIGTERM)):
            with self.subTest(how):
                if self.compositor.proc.poll() is not None:
                    self.compositor = Weston()
                    self.addCleanup(self.compositor.stop)
                with self.start() as app:
                    self.next_picture(app)  # drawn, from the streaming thread
                    self.compositor.kill(sig)
                    self.assertEqual(app.wait_exit(), 1)
                    self.assertEqual(app.out.split(HINT, 1)[1], DISPLAY_LOST)
                    self.assertTrue(app.terminal_restored())


if __name__ == "__main__":
    unittest.main()
