"""A private, headless PipeWire for the sound tests: the server, its session
manager and its PulseAudio service."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from .processes import TIMEOUT, wait_created, wait_readable
from .recorder import widen_pipe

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

# What the sink plays, written into a FIFO by the daemon itself, from the
# graph's own cycle: nothing between the sink and the recording asks the
# graph for a latency of its own or delivers late, as a client recorder
# does. The module makes the FIFO.
PIPE_TUNNEL_CONF = """
context.modules = [
    { name = libpipewire-module-pipe-tunnel
      args = {
          tunnel.mode = capture
          pipe.filename = "%(fifo)s"
          audio.format = S16LE
          audio.rate = 44100
          audio.channels = 2
          audio.position = [ FL FR ]
          stream.props = {
              node.name = "amtone_recorder"
              target.object = "%(sink)s"
              stream.capture.sink = true
          }
      }
    }
]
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

    def fifo_path(self):
        return self._path("sink.fifo")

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
        if self.recorder == "pipe-tunnel":
            self._write("config/pipewire/pipewire.conf.d/recorder.conf", PIPE_TUNNEL_CONF % {
                "fifo": self.fifo_path(), "sink": self.SINK})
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

    def tool_env(self):
        """The whole environment of a sound tool (parec, pactl) run against
        this server."""
        return dict(self._env(), **self.client_env())

    def stream_latencies(self, program):
        """What the program's playing streams ask the graph for, each its
        node.latency ("frames/rate"), as PipeWire lists them now."""
        return [props.get("node.latency") for props in self._program_streams(program)]

    def _program_streams(self, program):
        """The properties of the program's playing streams."""
        dump = json.loads(subprocess.run(["pw-dump"], env=self.tool_env(), check=True, capture_output=True,
                                         text=True, timeout=TIMEOUT).stdout)
        streams = [(node.get("info") or {}).get("props") or {} for node in dump]
        return [props for props in streams
                if props.get("media.class") == "Stream/Output/Audio"
                and "[%s]" % program in props.get("application.name", "")]

    def stream_buffers(self, program):
        """The buffer attributes of the program's playing streams through
        pipewire-pulse, each a dict of maxlength, tlength, prebuf and
        minreq in bytes, as PipeWire lists them now."""
        return [{key: props["pulse.attr." + key] for key in ("maxlength", "tlength", "prebuf", "minreq")}
                for props in self._program_streams(program) if "pulse.attr.tlength" in props]

    def requested_buffers(self, program):
        """The buffer attributes each of the program's streams through
        pipewire-pulse asked for and got, oldest first, from
        pipewire-pulse's log (log_level 3 or more): the streams ALSA's pulse
        device opens a moment to learn what it can do ask for the most
        there is, and are left out."""
        with open(self.log_path("pipewire-pulse"), errors="replace") as log:
            found = re.findall(r"fix_playback_buffer_attr\(\)\] \[[^]]*\[%s\]\] maxlength:(\d+) "
                               r"tlength:(\d+) minreq:(\d+)/\d+ prebuf:(\d+) latency:" % re.escape(program),
                               log.read())
        return [{"maxlength": int(m), "tlength": int(t), "minreq": int(q), "prebuf": int(p)}
                for m, t, q, p in found if int(t) < int(m)]

    def record_command(self):
        """The sink's monitor, recorded with 100 ms of latency: the graph
        runs at the smallest latency any of its nodes asks for, and a
        recorder that asked for less would shrink every other node's
        quantum with it. parec, through pipewire-pulse, by default:
        pw-record loses whole quanta of its own when its data thread is
        late, which two pw-records side by side disagree on; two parecs
        record the same sound (see PIPEWIRE_RECORDERS). With "pipe-tunnel"
        the daemon itself writes what the sink plays into a FIFO, which
        adds no latency and asks the graph for none."""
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
        wait_readable([bus.stdout.fileno()], [bus], TIMEOUT, "starting dbus-daemon")
        self.bus = bus.stdout.readline().decode().strip()
        bus.stdout.close()

        pipewire = self._spawn(["pipewire"], env=self._pipewire_env())
        wait_created(self._path("pipewire.ready"), [pipewire])
        wireplumber = self._spawn(["wireplumber"])
        pulse = self._spawn(["pipewire-pulse"], env=self._pipewire_env())
        if self.recorder == "pipe-tunnel":
            self._widen_fifo()
        self._wait_default_sink([pipewire, wireplumber])
        wait_created(self._path("pipewire-pulse.ready"), [pipewire, pulse])
        # Connects as a client would; through PipeWire, so the sink is there.
        info = subprocess.run(["pactl", "info"], env=self.tool_env(), check=True,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout
        if "Default Sink: %s\n" % self.SINK not in info:
            raise AssertionError("pipewire-pulse does not play to the null sink:\n" + info)

    def _widen_fifo(self):
        """Seconds of sound in the recording's FIFO: the daemon drops what
        finds it full, which would shift every later frame of the recording
        in time."""
        fd = os.open(self.fifo_path(), os.O_RDONLY | os.O_NONBLOCK)
        try:
            widen_pipe(fd)
        finally:
            os.close(fd)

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
                wait_readable([watch.stdout.fileno()], list(processes) + [watch], deadline - time.monotonic(),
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


def _pipe_tunnel(server):
    return ["cat", server.fifo_path()]


PIPEWIRE_RECORDERS = {"parec": _parec_through_pipewire_pulse, "pw-record": _pw_record, "pipe-tunnel": _pipe_tunnel}
