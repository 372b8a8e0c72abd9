"""The real amtone binary on a pseudo-terminal, as a person runs it: what
it prints, the keys it is sent, its menus, and what the test-only probe
inside it reports (each stream block, each present of the window, each
thread join).

Every wait is for an event (output, exit, a report of the probe) with a
bounded timeout; nothing sleeps to synchronise.
"""

import fcntl
import os
import resource
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time

from .processes import TIMEOUT, with_asan_option

AMTONE = os.environ["AMTONE_BIN"]
# The release the package's changelog names first ("amtone (1.0.0) ..."),
# which --version prints.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "packaging", "changelog")) as _log:
    RELEASE = _log.readline().split("(")[1].split(")")[0]
FLIP_PROBE = os.environ.get("AMTONE_FLIP_PROBE", "")

SEPARATOR = "-" * 57 + "\n"
PROMPT = "Press a corresponding number or ESC to quit\n"
OUTPUT_MENU = (SEPARATOR + "Output Type\n" + SEPARATOR + "1 - Direct Sound\n"
               "2 - Windows Multimedia Waveout\n3 - ASIO\n4 - NoSound\n" + SEPARATOR + PROMPT)
NOSOUND_MENU = SEPARATOR + "NoSound Driver list\n" + SEPARATOR + "1 - No sound output\n" + SEPARATOR + PROMPT
HINT = "aqzsedrf pour modifier les trucs \n"

# An interactive shell without line editing, so that its terminal stays in
# the ordinary canonical mode while it waits at its prompt.
SHELL = ["bash", "--norc", "--noprofile", "--noediting", "-i"]
SHELL_PROMPT = "amtone-test$ "


def _child_set_up(on_terminal):
    def set_up():
        # A crash the tests provoke leaves no core file behind.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if on_terminal:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    return set_up


def _read_console(fd, timeout):
    """What the console at fd has, waiting at most timeout: None when
    nothing came, b"" once it has closed (a pseudo-terminal whose program
    side is gone fails the read)."""
    if not select.select([fd], [], [], timeout)[0]:
        return None
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


class Amtone:
    """The program on a pseudo-terminal, with its own HOME and no display.

    env adds to or, with None as the value, removes from the environment.
    stdin, stdout and stderr default to the pseudo-terminal. probe loads the
    probe that reports each block of the stream callback (see wait_blocks),
    each present of the window ("present") and each thread join; hold_flips
    also loads it and makes every present wait for the test's instruction
    (see flip_instruction).
    """

    def __init__(self, env=None, home=None, stdin=None, stdout=None, stderr=None, probe=False,
                 hold_flips=False, argv=None, alsa=False):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        self.terminal_before = termios.tcgetattr(self.slave)
        self.home = home or tempfile.mkdtemp(prefix="amtone-home-")
        self._own_home = home is None
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
                    "HOME": self.home, "SDL_VIDEODRIVER": "dummy"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                full_env[key] = os.environ[key]
        full_env.update(env or {})
        if alsa:
            # In the sanitized builds: ALSA's plugins (the pulse and JACK
            # ones among them) keep allocations that LeakSanitizer finds
            # only after ALSA has unloaded them, as <unknown module>. None
            # of it is ours, and it cannot be told apart by name.
            full_env["ASAN_OPTIONS"] = with_asan_option(full_env, "detect_leaks=0")
        full_env = {key: value for key, value in full_env.items() if value is not None}
        child_fds = []
        self.probe_read = None
        self.hold_write = None
        if probe or hold_flips:
            self.probe_read, probe_write = os.pipe()
            full_env["LD_PRELOAD"] = FLIP_PROBE
            full_env["AMTONE_TEST_FLIP_FD"] = str(probe_write)
            # A sanitized build wants its runtime first; the probe comes
            # before it but intercepts nothing the runtime needs.
            full_env["ASAN_OPTIONS"] = with_asan_option(full_env, "verify_asan_link_order=0")
            child_fds.append(probe_write)
        if hold_flips:
            hold_read, self.hold_write = os.pipe()
            full_env["AMTONE_TEST_FLIP_HOLD_FD"] = str(hold_read)
            child_fds.append(hold_read)
        self.out = ""
        self._carry = ""
        self._seen = 0
        self._probe_buffer = b""
        self._blocks = []
        self._probe_events = []
        self.proc = subprocess.Popen(
            argv or [AMTONE], stdin=self.slave if stdin is None else stdin,
            stdout=self.slave if stdout is None else stdout,
            stderr=self.slave if stderr is None else stderr, env=full_env, start_new_session=True,
            preexec_fn=_child_set_up(on_terminal=stdin is None), pass_fds=tuple(child_fds))
        for fd in child_fds:
            os.close(fd)

    # --- console -------------------------------------------------------
    def send(self, data):
        os.write(self.master, data.encode("latin-1") if isinstance(data, str) else data)

    def read_some(self, timeout):
        """Takes in what the console has, waiting at most timeout; False when
        nothing came."""
        chunk = _read_console(self.master, timeout)
        if not chunk:
            return False
        text, self._carry = self.console_text(self._carry + chunk.decode("latin-1"))
        self.out += text
        return True

    def console_text(self, text):
        """What the console shows of text, and the tail of it held back for
        the next read."""
        # A "\r\n" may straddle two reads: hold a trailing "\r" back.
        carry = "\r" if text.endswith("\r") else ""
        return text[: len(text) - len(carry)].replace("\r\n", "\n"), carry

    def expect(self, text, timeout=TIMEOUT):
        """Waits until text appears after what earlier expects consumed."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.out.find(text, self._seen)
            if at >= 0:
                self._seen = at + len(text)
                return self.out[:self._seen]
            left = deadline - time.monotonic()
            if left <= 0 or (not self.read_some(left) and self.proc.poll() is not None):
                raise AssertionError("timed out waiting for %r; output so far:\n%s" % (text, self.out))

    def expect_lines(self, count, timeout=TIMEOUT):
        """Waits for count more complete lines and returns them."""
        lines = []
        for _ in range(count):
            start = self._seen
            self.expect("\n", timeout)
            lines.append(self.out[start:self._seen])
        return lines

    def drain(self, timeout=0.2):
        while self.read_some(timeout):
            pass
        return self.out

    def wait_exit(self, timeout=TIMEOUT):
        status = self.proc.wait(timeout)
        self.drain(0.05)
        return status

    def terminal_restored(self):
        return termios.tcgetattr(self.slave) == self.terminal_before

    def terminal_now(self):
        return termios.tcgetattr(self.slave)

    # --- the probe: stream blocks, presents, thread joins -----------------
    def _read_probe(self, timeout):
        """Takes in what the probe wrote, waiting at most timeout. Returns
        "timeout", "ended" or "read"."""
        ready, _, _ = select.select([self.probe_read], [], [], max(timeout, 0))
        if not ready:
            return "timeout"
        chunk = os.read(self.probe_read, 65536)
        if not chunk:
            return "ended"
        self._probe_buffer += chunk
        while b"\n" in self._probe_buffer:
            line, self._probe_buffer = self._probe_buffer.split(b"\n", 1)
            if line.isdigit():
                self._blocks.append(int(line) / 1e9)
            else:
                self._probe_events.append(line.decode())
        return "read"

    def wait_blocks(self, count, timeout=TIMEOUT):
        """Waits for count more blocks of the stream callback; returns their
        times (s)."""
        deadline = time.monotonic() + timeout
        while len(self._blocks) < count:
            got = self._read_probe(deadline - time.monotonic())
            if got == "timeout":
                raise AssertionError("only %d of %d blocks arrived" % (len(self._blocks), count))
            if got == "ended":
                raise AssertionError("the program ended after %d blocks" % len(self._blocks))
        times, self._blocks = self._blocks[:count], self._blocks[count:]
        return times

    def pending_blocks(self):
        """The blocks that have arrived so far, without waiting."""
        while self._read_probe(0) == "read":
            pass
        times, self._blocks = self._blocks, []
        return times

    def wait_probe_event(self, event, times=1, timeout=TIMEOUT):
        """Waits until the probe has reported event ("join", or "held" as
        each flip starts waiting for its instruction) so many times since
        the start or the last forget_probe_events()."""
        deadline = time.monotonic() + timeout
        while self._probe_events.count(event) < times:
            if self._read_probe(deadline - time.monotonic()) != "read":
                raise AssertionError("the probe reported %r %d of %d times"
                                     % (event, self._probe_events.count(event), times))

    def forget_probe_events(self):
        while self._read_probe(0) == "read":
            pass
        self._probe_events = []

    def flip_instruction(self, instruction):
        """With hold_flips: what the next flip does. "f" flips, "s" skips the
        flip, "c" faults on the streaming thread."""
        os.write(self.hold_write, instruction.encode())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(TIMEOUT)
        for fd in (self.master, self.slave, self.probe_read, self.hold_write):
            if fd is not None:
                os.close(fd)
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ConsoleDrain:
    """Reads the program's console in the background for runs that print
    without end, keeping a count of the lines and the last few kilobytes."""

    TAIL = 4096

    def __init__(self, app):
        self._master = app.master
        self.lines = 0
        self.tail = ""
        self._changed = threading.Condition()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _read(self, timeout):
        """Takes in what the console has, waiting at most timeout. False
        when nothing came; once the console has closed, also stops."""
        chunk = _read_console(self._master, timeout)
        if chunk is None:
            return False
        with self._changed:
            if not chunk:
                self._stop.set()
            self.lines += chunk.count(b"\n")
            self.tail = (self.tail + chunk.decode("latin-1"))[-self.TAIL:]
            self._changed.notify_all()
        return bool(chunk)

    def _run(self):
        while not self._stop.is_set():
            # The short wait only bounds how late a stop is seen.
            self._read(0.1)

    def wait_lines(self, count, timeout=TIMEOUT):
        with self._changed:
            if not self._changed.wait_for(lambda: self.lines >= count or self._stop.is_set(), timeout):
                raise AssertionError("only %d of %d lines arrived" % (self.lines, count))
            if self.lines < count:
                raise AssertionError("the console closed after %d lines" % self.lines)

    def stop(self):
        """Stops reading in the background, then takes in what is left."""
        self._stop.set()
        self._thread.join(TIMEOUT)
        while self._read(0):
            pass


def choose_nosound(app):
    """NoSound and its one driver, through both menus."""
    app.expect(OUTPUT_MENU)
    app.send("4")
    app.expect(NOSOUND_MENU)
    app.send("1")


def choose_alsa_device(app, name):
    """The platform's ALSA through the second menu line, then the named
    device from the driver list."""
    app.expect(OUTPUT_MENU)
    app.send("2")  # Windows Multimedia Waveout: here, the platform's ALSA
    listing = app.expect(SEPARATOR + "Alsa Driver list\n" + SEPARATOR)
    listing = app.expect(PROMPT)[len(listing):]
    number = next(line.split(" - ")[0] for line in listing.splitlines() if line.endswith(" - " + name))
    app.send(number)
    app.expect(HINT)


def start_running(app):
    """NoSound, its one driver, up to the key hint."""
    choose_nosound(app)
    app.expect(HINT)


def home_with_asoundrc(test, config):
    """A temporary HOME whose ALSA configuration is config, removed after
    the test."""
    home = tempfile.mkdtemp(prefix="amtone-alsa-")
    test.addCleanup(shutil.rmtree, home, True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(config)
    return home



def built_with_thread_sanitizer():
    """Whether the program under test carries ThreadSanitizer's runtime."""
    libraries = subprocess.run(["ldd", AMTONE], capture_output=True, text=True, timeout=TIMEOUT).stdout
    return "libtsan" in libraries
