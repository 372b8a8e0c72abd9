"""Runs the Windows build of amtone under Wine, in a pseudo-terminal.

AMTONE_EXE names the Windows program (SDL.dll beside it), WINEPREFIX the
Wine prefix made for the tests (scripts/windows/wine-prefix.sh), and
AMTONE_WINE the wine loader of the program's architecture (wine64 for
x86_64, wine for i686).
"""

import os
import re
import subprocess

from harness import TIMEOUT, Amtone

WINE = os.environ.get("AMTONE_WINE", "/usr/lib/wine/wine64")
EXE = os.environ.get("AMTONE_EXE", "")

# Wine's console, drawing on a terminal, wraps every character it writes in
# cursor hide and show, clears to the end of the line before a blank and
# moves over it instead of writing it, and ends a line with "\r\r\n".
_CURSOR_NOISE = re.compile(r"\x1b\[\?25[hl]|\x1b\[K")
_CURSOR_FORWARD = re.compile(r"\x1b\[(\d*)C")
_UNFINISHED_SEQUENCE = re.compile(r"\x1b(\[[0-9;?]*)?\Z|\r+\Z")


def end_wine_session():
    """Ends the prefix's Wine server and every Wine process of it, and waits
    until they are gone. Wine keeps its desktop process, with the X display
    it first found or none, for the next program that starts soon enough:
    a program that is to open a window on a new X server starts after this."""
    # The tests' prefixes are 64-bit ones, also for the 32-bit program: their
    # server is the 64-bit one, whichever loader started the program.
    server = os.path.join(os.path.dirname(WINE), "wineserver64")
    for option in ("-k", "-w"):
        subprocess.run([server, option], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=TIMEOUT)


def wine_env(env=None):
    """The environment of a Windows program under Wine: the test prefix,
    Wine's own messages off, text in UTF-8."""
    full = {"WINEPREFIX": os.environ["WINEPREFIX"], "WINEDEBUG": "-all", "LANG": "C.UTF-8"}
    full.update(env or {})
    return full


def piped_env():
    """The whole environment of a Windows program run with pipes for its
    console, without a window."""
    return dict(wine_env(), SDL_VIDEODRIVER="dummy", PATH=os.environ.get("PATH", "/usr/bin:/bin"))


def window_env(server):
    """The window on the test's X server: SDL's own Windows back end, which
    draws through Wine's."""
    return {"DISPLAY": server.display, "SDL_VIDEODRIVER": None}


class WineAmtone(Amtone):
    """The Windows program under Wine. Its console output reads as the
    terminal shows it: Wine's cursor sequences are taken out, a cursor move
    over blanks reads as those blanks, line ends as "\\n". A clear of the
    console stays, as the cursor's move home ("\\x1b[H")."""

    def __init__(self, env=None, exe=None, **options):
        super().__init__(env=wine_env(env), argv=[WINE, exe or EXE], **options)

    def console_text(self, text):
        held = _UNFINISHED_SEQUENCE.search(text)
        carry = held.group(0) if held else ""
        text = text[: len(text) - len(carry)]
        text = _CURSOR_NOISE.sub("", text)
        text = _CURSOR_FORWARD.sub(lambda m: " " * int(m.group(1) or 1), text)
        return text.replace("\r\r\n", "\n").replace("\r\n", "\n"), carry
