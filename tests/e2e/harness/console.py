"""Runs the real amtone binary in a pseudo-terminal, as a person would.

Every wait is for an event (output, exit, a flip of the window) with a
bounded timeout; nothing sleeps to synchronise.
"""

import ctypes
import fcntl
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time

AMTONE = os.environ["AMTONE_BIN"]
FLIP_PROBE = os.environ.get("AMTONE_FLIP_PROBE", "")
XWIN_TOOL = os.environ.get("AMTONE_XWIN_TOOL", "")

SEPARATOR = "-" * 57 + "\n"
PROMPT = "Press a corresponding number or ESC to quit\n"
OUTPUT_MENU = (SEPARATOR + "Output Type\n" + SEPARATOR + "1 - Direct Sound\n"
               "2 - Windows Multimedia Waveout\n3 - ASIO\n4 - NoSound\n" + SEPARATOR + PROMPT)
NOSOUND_MENU = SEPARATOR + "NoSound Driver list\n" + SEPARATOR + "1 - No sound output\n" + SEPARATOR + PROMPT
HINT = "aqzsedrf pour modifier les trucs \n"
TIMEOUT = 20.0

# Every value a sample of the stream can take: the carrier's output
# truncated to a whole number, times 10000, saturated to 16 bits.
SAMPLE_VALUES = frozenset({-32768, -30000, -20000, -10000, 0, 10000, 20000, 30000, 32767})


def _child_set_up(on_terminal):
    def set_up():
        # A crash the tests provoke leaves no core file behind.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if on_terminal:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    return set_up


def _with_option(options, option):
    return ":".join(filter(None, [options, option]))


class Amtone:
    """The program on a pseudo-terminal, with its own HOME and no display.

    env adds to or, with None as the value, removes from the environment.
    stdin, stdout and stderr default to the pseudo-terminal. flips loads the
    probe that reports each block of the stream callback (see wait_flips),
    each present of the window ("present") and each thread join; hold_flips
    also makes every present wait for the test's instruction (see
    flip_instruction).
    """

    def __init__(self, env=None, home=None, stdin=None, stdout=None, stderr=None, flips=False,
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
            full_env["ASAN_OPTIONS"] = _with_option(full_env.get("ASAN_OPTIONS", ""), "detect_leaks=0")
        full_env = {key: value for key, value in full_env.items() if value is not None}
        child_fds = []
        self.flip_read = None
        self.hold_write = None
        if flips or hold_flips:
            self.flip_read, flip_write = os.pipe()
            full_env["LD_PRELOAD"] = FLIP_PROBE
            full_env["AMTONE_TEST_FLIP_FD"] = str(flip_write)
            # A sanitized build wants its runtime first; the probe comes
            # before it but intercepts nothing the runtime needs.
            full_env["ASAN_OPTIONS"] = _with_option(full_env.get("ASAN_OPTIONS", ""),
                                                    "verify_asan_link_order=0")
            child_fds.append(flip_write)
        if hold_flips:
            hold_read, self.hold_write = os.pipe()
            full_env["AMTONE_TEST_FLIP_HOLD_FD"] = str(hold_read)
            child_fds.append(hold_read)
        self.out = ""
        self._carry = ""
        self._seen = 0
        self._probe_buffer = b""
        self._flips = []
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
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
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

    # --- window flips and thread joins -----------------------------------
    def _read_probe(self, timeout):
        """Takes in what the probe wrote, waiting at most timeout. Returns
        "timeout", "ended" or "read"."""
        ready, _, _ = select.select([self.flip_read], [], [], max(timeout, 0))
        if not ready:
            return "timeout"
        chunk = os.read(self.flip_read, 65536)
        if not chunk:
            return "ended"
        self._probe_buffer += chunk
        while b"\n" in self._probe_buffer:
            line, self._probe_buffer = self._probe_buffer.split(b"\n", 1)
            if line.isdigit():
                self._flips.append(int(line) / 1e9)
            else:
                self._probe_events.append(line.decode())
        return "read"

    def wait_flips(self, count, timeout=TIMEOUT):
        """Waits for count more stream callbacks; returns their times (s)."""
        deadline = time.monotonic() + timeout
        while len(self._flips) < count:
            got = self._read_probe(deadline - time.monotonic())
            if got == "timeout":
                raise AssertionError("only %d of %d flips arrived" % (len(self._flips), count))
            if got == "ended":
                raise AssertionError("the program ended after %d flips" % len(self._flips))
        times, self._flips = self._flips[:count], self._flips[count:]
        return times

    def pending_flips(self):
        """The flips that have arrived so far, without waiting."""
        while self._read_probe(0) == "read":
            pass
        times, self._flips = self._flips, []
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
        for fd in (self.master, self.slave, self.flip_read, self.hold_write):
            if fd is not None:
                os.close(fd)
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


_libc = ctypes.CDLL(None, use_errno=True)
_IN_MODIFY = 0x2
_IN_NONBLOCK = os.O_NONBLOCK


def wait_file_size(path, size, timeout=TIMEOUT):
    """Waits until the file at path holds at least size bytes, woken by the
    kernel each time it is written (inotify), and returns its size."""
    watch = _libc.inotify_init1(_IN_NONBLOCK)
    if watch < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        if _libc.inotify_add_watch(watch, os.fsencode(path), _IN_MODIFY) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)
        deadline = time.monotonic() + timeout
        while os.path.getsize(path) < size:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([watch], [], [], left)[0]:
                raise AssertionError("%s stayed at %d bytes, short of %d" % (path, os.path.getsize(path), size))
            try:
                os.read(watch, 65536)
            except BlockingIOError:
                pass
        return os.path.getsize(path)
    finally:
        os.close(watch)


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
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

    def _run(self):
        while not self._stop.is_set():
            # The short wait only bounds how late a stop is seen.
            ready, _, _ = select.select([self._master], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                chunk = b""
            with self._changed:
                if not chunk:
                    self._stop.set()
                self.lines += chunk.count(b"\n")
                self.tail = (self.tail + chunk.decode("latin-1"))[-self.TAIL:]
                self._changed.notify_all()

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
        while select.select([self._master], [], [], 0)[0]:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.lines += chunk.count(b"\n")
            self.tail = (self.tail + chunk.decode("latin-1"))[-self.TAIL:]


class XServer:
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
                "ASAN_OPTIONS": _with_option(os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0")}

    def xwin(self, *args):
        """Runs the window tool on this display and returns what it printed."""
        return subprocess.run([XWIN_TOOL, *args], env={"DISPLAY": self.display}, check=True,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout.strip()

    def shot(self, window):
        """The window's pixels now: (width, height, RGB bytes row by row)."""
        with tempfile.TemporaryDirectory(prefix="amtone-shot-") as folder:
            path = os.path.join(folder, "window.ppm")
            self.xwin("shot", window, path)
            with open(path, "rb") as f:
                _, size, _, pixels = f.read().split(b"\n", 3)
        width, height = map(int, size.split())
        return width, height, pixels

    def wait_window(self):
        """The id of the program's 640x480 window, once it is mapped."""
        return self.xwin("wait-window", "640", "480", str(TIMEOUT))

    def kill(self, sig=signal.SIGKILL):
        """Ends the server as a crash or a logout would, and waits until it
        is gone."""
        self.proc.send_signal(sig)
        self.proc.wait(TIMEOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(TIMEOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def read_ppm(path):
    """A binary PPM file's picture, as XServer.shot gives a window's:
    (width, height, RGB bytes row by row)."""
    with open(path, "rb") as f:
        _, size, _, pixels = f.read().split(b"\n", 3)
    width, height = map(int, size.split())
    return width, height, pixels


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


# An interactive shell without line editing, so that its terminal stays in
# the ordinary canonical mode while it waits at its prompt.
SHELL = ["bash", "--norc", "--noprofile", "--noediting", "-i"]
SHELL_PROMPT = "amtone-test$ "


def built_with_thread_sanitizer():
    """Whether the program under test carries ThreadSanitizer's runtime."""
    libraries = subprocess.run(["ldd", AMTONE], capture_output=True, text=True, timeout=TIMEOUT).stdout
    return "libtsan" in libraries


def killed_by(status, sig):
    return status == -sig


class PulseServer:
    """A private PulseAudio server with one null sink, on a socket of its
    own. The program reaches it through ALSA's "pulse" device. description
    names the sink as the sound system lists it. log_file, if given, gets
    the server's debug log. record_latency_ms is the latency a Recorder
    asks for."""

    SINK = "amtone_null"

    def __init__(self, description=None, log_file=None, record_latency_ms=10):
        self.description = description
        self.log_file = log_file
        self.record_latency_ms = record_latency_ms
        self.dir = tempfile.mkdtemp(prefix="amtone-pulse-")
        self.socket = os.path.join(self.dir, "native")
        self.start()

    def _env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir,
                "XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir}

    def client_env(self):
        return {"PULSE_SERVER": "unix:" + self.socket}

    def record_command(self):
        """parec on the sink's monitor; by default with a short latency, so
        that a key's sound is seen soon after it is played."""
        return ["parec", "--latency-msec=%d" % self.record_latency_ms, "--raw", "--format=s16le", "--rate=44100",
                "--channels=2", "-d", self.SINK + ".monitor"]

    def start(self):
        properties = ""
        if self.description:
            properties = " sink_properties=\"device.description='%s'\"" % self.description
        # With --daemonize the command returns once the server accepts
        # clients, and leaves its process id in the runtime directory.
        log = ["--log-target=file:" + self.log_file, "--log-level=debug"] if self.log_file else \
            ["--log-target=stderr", "--log-level=error"]
        subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--disable-shm=yes", *log,
                        "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
                        "-L", "module-null-sink sink_name=%s rate=44100 channels=2%s" % (self.SINK, properties)],
                       env=self._env(), check=True, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "pid")) as f:
            self.pid = int(f.read())

    def kill(self):
        """Ends the server as a crash would, and waits until it is gone."""
        process = os.pidfd_open(self.pid)
        try:
            os.kill(self.pid, signal.SIGKILL)
            if not select.select([process], [], [], TIMEOUT)[0]:
                raise AssertionError("the sound server did not end")
        finally:
            os.close(process)
        # A crashed server leaves its socket and process id behind, and the
        # id may live on as an unreaped zombie: clear both for the next one.
        for leftover in (self.socket, os.path.join(self.dir, "pid")):
            if os.path.exists(leftover):
                os.unlink(leftover)

    def close(self):
        try:
            self.kill()
        except ProcessLookupError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


_IN_CREATE = 0x100
_IN_MOVED_TO = 0x80


def _wait_events(fds, processes, timeout, what):
    """Waits until one of fds is readable and returns it; fails at once if
    one of processes ends first, or when timeout runs out."""
    pidfds = {os.pidfd_open(process.pid): process for process in processes}
    try:
        ready = select.select(list(fds) + list(pidfds), [], [], max(timeout, 0))[0]
        for fd in ready:
            if fd in pidfds:
                raise AssertionError("%s: %s ended with status %s" % (what, pidfds[fd].args[0],
                                                                       pidfds[fd].wait(TIMEOUT)))
        if not ready:
            raise AssertionError("%s: timed out" % what)
        return ready[0]
    finally:
        for fd in pidfds:
            os.close(fd)


def wait_created(path, processes=(), timeout=TIMEOUT):
    """Waits until path exists, woken by the kernel when an entry is made in
    its folder (inotify); fails early if one of processes ends first."""
    watch = _libc.inotify_init1(_IN_NONBLOCK)
    if watch < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        if _libc.inotify_add_watch(watch, os.fsencode(os.path.dirname(path)), _IN_CREATE | _IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            _wait_events([watch], processes, deadline - time.monotonic(), "waiting for " + path)
            try:
                os.read(watch, 65536)
            except BlockingIOError:
                pass
    finally:
        os.close(watch)


# PipeWire's ALSA plugin and an ALSA configuration that loads it, unpacked
# into the build tree by scripts/pipewire-alsa.sh (Debian's package cannot
# be installed beside PulseAudio's).
PIPEWIRE_ALSA = os.environ.get("AMTONE_PIPEWIRE_ALSA", "")

PIPEWIRE_CONF = """
context.properties = {
    # The stream's own rate: nothing between the program and the sink
    # resamples, so every sample arrives as it was computed.
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
context.objects = [
    { factory = adapter
      args = {
          factory.name = support.null-audio-sink
          node.name = "%(sink)s"
          node.description = "%(description)s"
          media.class = Audio/Sink
          audio.rate = 44100
          audio.position = [ FL FR ]
          object.linger = true
          monitor.channel-volumes = true
      }
    }
]
# Run once the modules, and with them the listening socket, are in place.
context.exec = [ { path = "/usr/bin/touch" args = "%(ready)s" } ]
"""

# The session manager finds no device of its own: only the null sink is
# there to be the default, and a test never touches the machine's sound
# cards, cameras or Bluetooth.
WIREPLUMBER_MAIN = """
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
"""
WIREPLUMBER_BLUETOOTH = "bluez_monitor.enabled = false\n"

# A session bus with nothing to activate, so that no service can be started
# beside the ones the server starts itself. Its policy is the session bus's
# own: with a stricter one PipeWire's start-up waits 25 s for a reply.
DBUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PipeWireServer:
    """A private, headless PipeWire: the server, WirePlumber as its session
    manager and pipewire-pulse, on a session bus of their own, with private
    runtime, configuration and state folders, the clock at 44100 Hz and one
    null sink. The program reaches it through ALSA's "pipewire" device (the
    plugin from scripts/pipewire-alsa.sh) and through ALSA's "pulse" device
    on pipewire-pulse. log_level, if given, is PipeWire's debug level for
    the server and pipewire-pulse; their logs are log_path(name). recorder
    names how a Recorder records its sink (PIPEWIRE_RECORDERS)."""

    SINK = "amtone_null"
    NAMES = ("dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse")

    def __init__(self, description="amtone test sink", log_level=None, recorder="parec"):
        self.alsa_config = os.path.join(PIPEWIRE_ALSA, "asound.conf")
        if not os.path.exists(self.alsa_config):
            raise AssertionError("no PipeWire ALSA plugin at %r: run scripts/pipewire-alsa.sh FOLDER and set "
                                 "AMTONE_PIPEWIRE_ALSA to FOLDER" % PIPEWIRE_ALSA)
        self.description = description
        self.log_level = log_level
        self.recorder = recorder
        self.dir = tempfile.mkdtemp(prefix="amtone-pipewire-")
        self.runtime = os.path.join(self.dir, "run")
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.processes = []
        try:
            self._write_config()
            self.start()
        except BaseException:
            self.close()
            raise

    def _path(self, *parts):
        return os.path.join(self.dir, *parts)

    def log_path(self, name):
        return self._path(name + ".log")

    def _write(self, relative, text):
        path = self._path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def _write_config(self):
        os.mkdir(self.runtime, 0o700)
        os.mkdir(self._path("home"))
        self._write("config/pipewire/pipewire.conf.d/amtone.conf", PIPEWIRE_CONF % {
            "sink": self.SINK, "description": self.description, "ready": self._path("pipewire.ready")})
        self._write("config/pipewire/pipewire-pulse.conf.d/amtone.conf",
                    'context.exec = [ { path = "/usr/bin/touch" args = "%s" } ]\n'
                    % self._path("pipewire-pulse.ready"))
        self._write("config/wireplumber/main.lua.d/90-amtone.lua", WIREPLUMBER_MAIN)
        self._write("config/wireplumber/bluetooth.lua.d/90-amtone.lua", WIREPLUMBER_BLUETOOTH)
        self._write("dbus.conf", DBUS_CONF % self._path("bus"))

    def _env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self._path("home"),
               "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": self._path("config"),
               "XDG_STATE_HOME": self._path("state"), "XDG_DATA_HOME": self._path("data")}
        if getattr(self, "bus", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    def client_env(self):
        """What a client needs to reach this server: PipeWire's socket, the
        PulseAudio one of pipewire-pulse, and the ALSA configuration with
        the "pipewire" device."""
        return {"PIPEWIRE_RUNTIME_DIR": self.runtime, "PULSE_SERVER": "unix:" + self.socket,
                "ALSA_CONFIG_PATH": self.alsa_config}

    def record_command(self):
        """The sink's monitor, recorded with 100 ms of latency: the graph
        runs at the smallest latency any of its nodes asks for, and a
        recorder that asked for less would shrink every other node's
        quantum with it. parec, through pipewire-pulse, by default:
        pw-record loses whole quanta of its own when its data thread is
        late, which two pw-records side by side disagree on; two parecs
        record the same sound (see PIPEWIRE_RECORDERS)."""
        return PIPEWIRE_RECORDERS[self.recorder](self)

    def _spawn(self, argv, env=None, stdout=subprocess.DEVNULL):
        name = os.path.basename(argv[0])
        with open(self.log_path(name), "ab") as log:
            # One process group for all: whatever one of them starts is
            # ended with them.
            group = self.processes[0].pid if self.processes else 0
            process = subprocess.Popen(argv, env=env or self._env(), stdin=subprocess.DEVNULL, stdout=stdout,
                                       stderr=log, process_group=group)
        self.processes.append(process)
        return process

    def _pipewire_env(self):
        env = self._env()
        if self.log_level is not None:
            env["PIPEWIRE_DEBUG"] = str(self.log_level)
        return env

    def start(self):
        self.bus = None
        bus = self._spawn(["dbus-daemon", "--config-file=" + self._path("dbus.conf"), "--nofork", "--nopidfile",
                           "--print-address"], stdout=subprocess.PIPE)
        # The address is printed once the bus listens.
        _wait_events([bus.stdout.fileno()], [bus], TIMEOUT, "starting dbus-daemon")
        self.bus = bus.stdout.readline().decode().strip()
        bus.stdout.close()

        pipewire = self._spawn(["pipewire"], env=self._pipewire_env())
        wait_created(self._path("pipewire.ready"), [pipewire])
        wireplumber = self._spawn(["wireplumber"])
        pulse = self._spawn(["pipewire-pulse"], env=self._pipewire_env())
        self._wait_default_sink([pipewire, wireplumber])
        wait_created(self._path("pipewire-pulse.ready"), [pipewire, pulse])
        # Connects as a client would; through PipeWire, so the sink is there.
        info = subprocess.run(["pactl", "info"], env=dict(self._env(), **self.client_env()), check=True,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout
        if "Default Sink: %s\n" % self.SINK not in info:
            raise AssertionError("pipewire-pulse does not play to the null sink:\n" + info)

    def _wait_default_sink(self, processes):
        """Waits until WirePlumber has made the null sink the default, as
        PipeWire's metadata reports it."""
        watch = subprocess.Popen(["pw-metadata", "--monitor", "0"], env=self._env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + TIMEOUT
            wanted = """key:'default.audio.sink' value:'{"name":"%s"}'""" % self.SINK
            seen = b""
            while wanted.encode() not in seen:
                _wait_events([watch.stdout.fileno()], list(processes) + [watch], deadline - time.monotonic(),
                             "waiting for the default sink")
                chunk = os.read(watch.stdout.fileno(), 65536)
                seen += chunk
        finally:
            watch.kill()
            watch.wait(TIMEOUT)
            watch.stdout.close()

    def close(self):
        """Ends everything it started, newest first, and then whatever is
        left in their process group."""
        leader = self.processes[0] if self.processes else None
        for process in reversed(self.processes[1:]):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(TIMEOUT)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(TIMEOUT)
        if leader and leader.returncode is None:
            # The leader is not reaped yet, so its id still names this group
            # and no other.
            try:
                os.killpg(leader.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            leader.wait(TIMEOUT)
        for process in self.processes:
            if process.stdout:
                process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def _parec_through_pipewire_pulse(server):
    return ["parec", "--latency-msec=100", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
            "-d", server.SINK + ".monitor"]


def _pw_record(server):
    return ["pw-record", "--target", server.SINK, "--properties", "{ stream.capture.sink = true }",
            "--latency", "100ms", "--format", "s16", "--rate", "44100", "--channels", "2", "-"]


PIPEWIRE_RECORDERS = {"parec": _parec_through_pipewire_pulse, "pw-record": _pw_record}


_F_SETPIPE_SZ = 1031


def _pipe_max_size():
    with open("/proc/sys/fs/pipe-max-size") as f:
        return int(f.read())


class Recorder:
    """Records what a server's null sink plays, as 16-bit stereo frames at
    44100 Hz, with the monotonic time each chunk arrived. The server says
    how (record_command); what the recorder says on standard error is kept
    (errors())."""

    def __init__(self, server):
        env = dict(server._env(), **server.client_env())
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(server.record_command(), env=env, stdout=subprocess.PIPE,
                                     stderr=self._stderr)
        # Seconds of sound, not the default 64 KiB (0.37 s): a recorder
        # that finds the pipe full blocks, and loses what the sink plays
        # meanwhile, whenever this process is slow to read.
        fcntl.fcntl(self.proc.stdout.fileno(), _F_SETPIPE_SZ, _pipe_max_size())
        self.data = bytearray()
        self.arrivals = []  # (monotonic time, bytes recorded by then)

    def read_until(self, condition, timeout=TIMEOUT):
        """Reads until condition(self) holds; False if the time runs out or
        the recording ends first."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while not condition(self):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return False
            chunk = os.read(fd, 65536)
            if not chunk:
                return False
            self.data += chunk
            self.arrivals.append((time.monotonic(), len(self.data)))
        return True

    def frames(self):
        return len(self.data) // 4

    def left(self, start_frame=0):
        """The left channel from start_frame on."""
        usable = len(self.data) // 4 * 4
        return memoryview(self.data)[start_frame * 4:usable].cast("h")[0::2]

    def right(self, start_frame=0):
        """The right channel from start_frame on."""
        usable = len(self.data) // 4 * 4
        return memoryview(self.data)[start_frame * 4:usable].cast("h")[1::2]

    def first_sound(self, start_frame=0):
        """The first frame from start_frame on whose sample is not zero."""
        for i, value in enumerate(self.left(start_frame)):
            if value != 0:
                return start_frame + i
        return None

    def errors(self):
        """What the recorder has printed on standard error so far."""
        self._stderr.seek(0)
        return self._stderr.read().decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
        self._stderr.close()
