"""Processes and files as the kernel reports them: waits for a descriptor,
a process's end or a file's change (inotify), /proc figures, exit status.

Every wait is for an event with a bounded timeout; nothing sleeps to
synchronise.
"""

import contextlib
import ctypes
import os
import select
import signal
import time

# The bound of every wait for the program or a server: far above what any
# of them takes on a loaded machine, so that only a real fault reaches it.
TIMEOUT = 20.0

_libc = ctypes.CDLL(None, use_errno=True)
_IN_MODIFY = 0x2
_IN_MOVED_TO = 0x80
_IN_CREATE = 0x100
_IN_NONBLOCK = os.O_NONBLOCK


def with_asan_option(env, option):
    """ASAN_OPTIONS of env, with option added to what it holds."""
    return ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), option]))


def killed_by(status, sig):
    """Whether a subprocess status says the process was ended by sig."""
    return status == -sig


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_readable(fds, processes, timeout, what):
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


@contextlib.contextmanager
def _inotify(path, mask):
    """An inotify descriptor watching path for mask, readable once an event
    has come; closed afterwards."""
    watch = _libc.inotify_init1(_IN_NONBLOCK)
    if watch < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        if _libc.inotify_add_watch(watch, os.fsencode(path), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)
        yield watch
    finally:
        os.close(watch)


def _forget_events(watch):
    try:
        os.read(watch, 65536)
    except BlockingIOError:
        pass


def wait_file_size(path, size, timeout=TIMEOUT):
    """Waits until the file at path holds at least size bytes, woken by the
    kernel each time it is written (inotify), and returns its size."""
    with _inotify(path, _IN_MODIFY) as watch:
        deadline = time.monotonic() + timeout
        while os.path.getsize(path) < size:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([watch], [], [], left)[0]:
                raise AssertionError("%s stayed at %d bytes, short of %d" % (path, os.path.getsize(path), size))
            _forget_events(watch)
        return os.path.getsize(path)


def wait_created(path, processes=(), timeout=TIMEOUT):
    """Waits until path exists, woken by the kernel when an entry is made in
    its folder (inotify); fails early if one of processes ends first."""
    with _inotify(os.path.dirname(path), _IN_CREATE | _IN_MOVED_TO) as watch:
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            wait_readable([watch], processes, deadline - time.monotonic(), "waiting for " + path)
            _forget_events(watch)


class DisplayServer:
    """What the display servers of the tests (XServer, Weston) share: their
    process is self.proc; stop() ends it if it still runs, and then calls
    _after_stop() for what else the server leaves."""

    def kill(self, sig=signal.SIGKILL):
        """Ends the server as a crash or a logout would, and waits until it
        is gone."""
        self.proc.send_signal(sig)
        self.proc.wait(TIMEOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(TIMEOUT)
        self._after_stop()

    def _after_stop(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
