"""The end-to-end harness: the real program and the real parts around it,
each private to the test, one module each.

    console     the program on a pseudo-terminal (Amtone), its menus, its
                probe's reports, a console drained in the background
    xserver     Xvfb and the window tool (XServer)
    weston      a headless Wayland compositor (Weston), and whether a
                window can be had on it here
    pulseaudio  a PulseAudio server with a null sink (PulseServer)
    pipewire    PipeWire, WirePlumber and pipewire-pulse (PipeWireServer)
    recorder    what a server's sink plays (Recorder), read as channels
    processes   waits on descriptors, processes and files; /proc; exit status

The tests in this folder import it from here (they run with this folder as
their working directory); scripts elsewhere find it through PYTHONPATH,
which the Makefile sets to tests/e2e.
"""

from .console import (AMTONE, HINT, RELEASE, NOSOUND_MENU, OUTPUT_MENU, PROMPT, SEPARATOR, SHELL, SHELL_PROMPT, Amtone,
                      ConsoleDrain, built_with_thread_sanitizer, choose_alsa_device, choose_nosound,
                      home_with_asoundrc, start_running)
from .pipewire import PipeWireServer
from .processes import TIMEOUT, cpu_seconds, killed_by, wait_created, wait_file_size, wait_readable
from .pulseaudio import PulseServer
from .recorder import FRAME_BYTES, GAP_FRAMES, SAMPLE_VALUES, STEADY_KEYS, Recorder, channels, silent_runs
from .weston import Weston, wayland_unusable_here
from .xserver import XServer, read_ppm
