"""A private PulseAudio server for the sound tests."""

import os
import select
import shutil
import signal
import subprocess
import tempfile

from .processes import TIMEOUT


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

    def tool_env(self):
        """The whole environment of a sound tool (parec, pactl) run against
        this server."""
        return dict(self._env(), **self.client_env())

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
