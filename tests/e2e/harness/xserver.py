"""A real X server (Xvfb) for the program's window, and the test-only window
tool (AMTONE_XWIN_TOOL) that finds, covers, closes and photographs the
window on it."""

import os
import select
import subprocess
import tempfile
import time

from .processes import TIMEOUT, DisplayServer, with_asan_option

XWIN_TOOL = os.environ.get("AMTONE_XWIN_TOOL", "")


def read_ppm(path):
    """A binary PPM file's picture, as XServer.shot gives a window's:
    (width, height, RGB bytes row by row)."""
    with open(path, "rb") as f:
        _, size, _, pixels = f.read().split(b"\n", 3)
    width, height = map(int, size.split())
    return width, height, pixels


class XServer(DisplayServer):
    """A real X server (Xvfb) for the window tests, on a display number it
    chooses itself."""

    def __init__(self):
        # Xvfb writes its display number and then a newline, in two writes:
        # read up to the newline before closing our end. -noreset keeps it
        # from writing again when its last client leaves.
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                      "-screen", "0", "1024x768x24"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], TIMEOUT)
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.endswith(b"\n"):
            self.stop()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def program_env(self):
        """The environment for the program to open its window here."""
        # In the sanitized builds: LeakSanitizer reports what SDL2's X11
        # backend keeps for the life of the process (libdbus's connection
        # buffers, SDL2's own, and the GL driver's, which SDL unloads at exit
        # so that they show as <unknown module>). None of it is ours.
        return {"DISPLAY": self.display, "SDL_VIDEODRIVER": "x11",
                "ASAN_OPTIONS": with_asan_option(os.environ, "detect_leaks=0")}

    def xwin(self, *args):
        """Runs the window tool on this display and returns what it printed."""
        return subprocess.run([XWIN_TOOL, *args], env={"DISPLAY": self.display}, check=True,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout.strip()

    def shot(self, window):
        """The window's pixels now: (width, height, RGB bytes row by row)."""
        with tempfile.TemporaryDirectory(prefix="amtone-shot-") as folder:
            path = os.path.join(folder, "window.ppm")
            self.xwin("shot", window, path)
            return read_ppm(path)

    def wait_picture(self, window, expected, timeout=TIMEOUT):
        """Shoots the window until it shows expected (as shot gives it) or
        the time runs out, and returns the last shot. Nothing reports when
        the server has drawn what the program presented: only the picture
        itself tells."""
        deadline = time.monotonic() + timeout
        seen = self.shot(window)
        while seen != expected and time.monotonic() < deadline:
            seen = self.shot(window)
        return seen

    def wait_window(self):
        """The id of the program's 640x480 window, once it is mapped."""
        return self.xwin("wait-window", "640", "480", str(TIMEOUT))

