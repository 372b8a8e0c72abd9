"""The program and its window on a real X server: what the window shows, the
server going away, and a window closed while keys pour in."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import HINT, TIMEOUT, Amtone, ConsoleDrain, XServer, read_ppm, start_running

DISPLAY_LOST = "Error!\nThe display was lost.\n"


class WindowPicture(unittest.TestCase):
    """What the window shows, pixel for pixel against the picture the program
    computed and presented last, which the probe saves. The program presents
    only when that picture would not be on the screen otherwise: so each
    check waits for a present, then for the window to show it."""

    def setUp(self):
        self.server = XServer()
        self.addCleanup(self.server.stop)
        folder = tempfile.mkdtemp(prefix="amtone-picture-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.presented = os.path.join(folder, "presented.ppm")

    def start(self, **env):
        """The program with its window open; the caller closes it."""
        app = Amtone(env=dict(self.server.program_env(), AMTONE_TEST_PICTURE=self.presented, **env), probe=True)
        try:
            start_running(app)
            return app, self.server.wait_window()
        except BaseException:
            app.close()
            raise

    def uses_opengl(self, app):
        with open("/proc/%d/maps" % app.proc.pid) as f:
            return "/libGL" in f.read()

    def assert_shows_what_was_presented(self, app, window):
        """Waits for a present, then until the window shows the picture
        presented last; the server draws it after the present returns.
        Returns that picture."""
        app.wait_probe_event("present")
        app.forget_probe_events()
        presented = read_ppm(self.presented)
        shown = self.server.wait_picture(window, presented)
        self.assertEqual(shown[:2], (640, 480))
        differing = sum(shown[2][i:i + 3] != presented[2][i:i + 3] for i in range(0, len(shown[2]), 3))
        self.assertEqual(differing, 0, "pixels that differ from the picture presented")
        return presented

    def test_the_picture_after_start_up_and_after_the_window_was_covered(self):
        app, window = self.start()
        with app:
            first = self.assert_shows_what_was_presented(app, window)
            self.server.xwin("cover", window)  # green until the program presents again
            self.assertEqual(self.assert_shows_what_was_presented(app, window), first)

    def test_the_picture_through_the_default_path_and_through_one_the_user_chose(self):
        # By default the surface goes to the window without OpenGL; a user's
        # own environment chooses otherwise, and the picture is the same.
        for env, opengl in (({}, False), ({"SDL_RENDER_DRIVER": "opengl", "SDL_FRAMEBUFFER_ACCELERATION": "1"}, True)):
            with self.subTest(env=env):
                app, window = self.start(**env)
                with app:
                    self.assert_shows_what_was_presented(app, window)
                    self.assertEqual(self.uses_opengl(app), opengl)
                    app.send("e")
                    app.expect_lines(2)
                    self.assert_shows_what_was_presented(app, window)

    def test_the_picture_after_keys_and_after_the_window_was_hidden(self):
        # With no window manager, unmapping and mapping the window is what
        # the graphics library sees of minimising and restoring it.
        app, window = self.start()
        with app:
            first = self.assert_shows_what_was_presented(app, window)
            app.send("e")  # the modulator at 2 Hz: another picture
            app.expect_lines(2)
            second = self.assert_shows_what_was_presented(app, window)
            self.assertNotEqual(second, first)
            self.server.xwin("unmap", window)
            app.send("e")
            app.expect_lines(2)
            self.server.xwin("map", window)
            third = self.assert_shows_what_was_presented(app, window)
            self.assertNotEqual(third, second)
            self.server.xwin("unmap", window)  # and shown again with the same picture
            self.server.xwin("map", window)
            self.assertEqual(self.assert_shows_what_was_presented(app, window), third)


class DisplayLoss(unittest.TestCase):
    def assert_ended_by_the_loss(self, app):
        self.assertEqual(app.wait_exit(), 1)
        self.assertEqual(app.out.split(HINT, 1)[1], DISPLAY_LOST)
        self.assertTrue(app.terminal_restored())

    def test_the_server_going_away_while_it_plays_ends_it_with_an_error(self):
        for how, sig in (("crash", signal.SIGKILL), ("orderly end", signal.SIGTERM)):
            with self.subTest(how), XServer() as server, \
                    Amtone(env=server.program_env(), probe=True) as app:
                start_running(app)
                server.wait_window()
                app.wait_probe_event("present")  # drawn in the window, from the streaming thread
                server.kill(sig)
                self.assert_ended_by_the_loss(app)

    def hold_the_next_flip(self, server, app, window):
        """Lets the first picture be presented, then has the window exposed
        so that the next block presents it again, and holds that flip."""
        app.flip_instruction("f")
        app.wait_probe_event("held")
        server.xwin("cover", window)
        app.wait_probe_event("held", times=2)

    def test_a_streaming_thread_stuck_in_a_flip_does_not_hold_up_the_end(self):
        # As if the streaming thread were caught inside the dead connection:
        # the main thread notices the loss, and the stream's stop, which
        # waits for that thread, must not keep the program from ending.
        with XServer() as server, Amtone(env=server.program_env(), hold_flips=True) as app:
            start_running(app)
            self.hold_the_next_flip(server, app, server.wait_window())
            server.kill()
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
                    self.hold_the_next_flip(server, app, window)
                    app.forget_probe_events()
                    stop(server, app, window)
                    app.wait_probe_event("join")  # the shutdown has begun
                    server.kill()
                    app.flip_instruction(flip)
                    self.assert_ended_by_the_loss(app)


class WindowCloseDuringKeyFlood(unittest.TestCase):
    """Keys that never stop coming must not keep the window's close from
    being honoured. `yes` writes them far faster than the program takes them:
    a pipe then never runs dry, so only handling keys in batches lets the
    close through. A terminal passes them on in bursts; it must still be
    given back as it was found."""

    LINES_BEFORE_CLOSING = 2000  # the flood is well under way

    def close_the_window_during_the_flood(self, server, app):
        drain = ConsoleDrain(app)
        try:
            window = server.wait_window()
            drain.wait_lines(self.LINES_BEFORE_CLOSING)
            server.xwin("close", window)
            self.assertEqual(app.proc.wait(TIMEOUT), 0)
        finally:
            drain.stop()
        # A whole line last. Keys typed after the terminal was given back,
        # while the process was still ending, are echoed by the terminal as
        # it would echo them for any program: they are not the program's.
        printed = re.sub(r"(?:z\r\n)*z?$", "", drain.tail)
        self.assertTrue(printed.endswith("]  \r\n"), drain.tail[-200:])
        self.assertTrue(app.terminal_restored())

    def flood(self, command, **streams):
        keys = subprocess.Popen(command, **streams)
        self.addCleanup(keys.wait, TIMEOUT)
        self.addCleanup(keys.kill)
        return keys

    def test_keys_typed_without_end_on_the_terminal(self):
        with XServer() as server, Amtone(env=server.program_env()) as app:
            start_running(app)
            self.flood(["yes", "z"], stdout=app.master)
            self.close_the_window_during_the_flood(server, app)

    def test_keys_piped_without_end(self):
        keys = self.flood(["sh", "-c", "printf 41; exec yes z"], stdout=subprocess.PIPE)
        with XServer() as server, Amtone(env=server.program_env(), stdin=keys.stdout.fileno()) as app:
            keys.stdout.close()
            app.expect(HINT)  # the menus' keys came down the pipe too
            self.close_the_window_during_the_flood(server, app)


if __name__ == "__main__":
    unittest.main()
