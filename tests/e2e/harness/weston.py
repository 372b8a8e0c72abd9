"""A real Wayland compositor for the program's window: weston with its
headless back end, private to the test (a runtime folder and a socket of its
own), and the probe that tells whether the graphics library can open a
window on it at all."""

import os
import resource
import shutil
import subprocess
import tempfile

from .processes import TIMEOUT, DisplayServer, wait_created, with_asan_option

SDL_VIDEO_PROBE = os.environ.get("AMTONE_SDL_VIDEO_PROBE", "")
SOCKET = "wayland-amtone"


class Weston(DisplayServer):
    """weston --backend=headless on a socket in a runtime folder of its own.
    Nothing is drawn anywhere: the headless back end composes into memory."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="amtone-weston-")
        os.chmod(self.folder, 0o700)  # as XDG_RUNTIME_DIR must be
        self.log = os.path.join(self.folder, "weston.log")
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + SOCKET, "--idle-time=0", "--no-config",
             "--log=" + self.log],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.folder},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_created(os.path.join(self.folder, SOCKET), [self.proc])
        except BaseException:
            self.stop()
            raise

    def program_env(self):
        """The environment for a program to open its window here."""
        # In the sanitized builds: LeakSanitizer reports what SDL 2's
        # Wayland back end and libwayland keep for the life of the process.
        return {"XDG_RUNTIME_DIR": self.folder, "WAYLAND_DISPLAY": SOCKET, "SDL_VIDEODRIVER": "wayland",
                "ASAN_OPTIONS": with_asan_option(os.environ, "detect_leaks=0")}

    def _after_stop(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def wayland_unusable_here():
    """Why a window cannot be tested on Wayland on this machine, or None.
    Asked of the graphics library itself, through a bare program that opens
    and closes a small window: SDL 2.26 (Debian 12) crashes in its video
    start-up under weston's headless back end."""
    if not shutil.which("weston"):
        return "weston is not installed"
    with Weston() as compositor:
        env = dict(compositor.program_env(), PATH=os.environ.get("PATH", "/usr/bin:/bin"))
        # A crash here is expected on some machines: no core file for it.
        probe = subprocess.run([SDL_VIDEO_PROBE], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=TIMEOUT,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    if probe.returncode == 0:
        return None
    if probe.returncode < 0:
        return ("the graphics library's Wayland driver crashes (signal %d) opening a window under weston's "
                "headless back end, as SDL 2.26 of Debian 12 does" % -probe.returncode)
    return "the graphics library opens no window under weston: " + probe.stderr.decode(errors="replace").strip()
