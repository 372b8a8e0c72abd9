"""Takes a picture of amtone's window, as the README shows it: the program
under Xvfb on NoSound, after the given keys, saved as a PNG.

    screenshot.py OUT.png [KEYS]

Run it through `make screenshot`, which builds what it needs and names the
built program and test tools in AMTONE_BIN, AMTONE_FLIP_PROBE and
AMTONE_XWIN_TOOL, and puts the end-to-end harness (tests/e2e) on
PYTHONPATH.
"""

import struct
import sys
import zlib

from harness import Amtone, XServer, start_running

WHITE, MAGENTA = b"\xff\xff\xff", b"\xff\x00\xff"
# Each block is drawn whole and the same keys draw the same picture; a few
# blocks are enough for one to have reached the screen.
ATTEMPTS = 10


def write_png(path, width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out, keys = sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else ""
    with XServer() as server, Amtone(env=server.program_env(), probe=True) as app:
        start_running(app)
        window = server.wait_window()
        if keys:
            app.send(keys)
            app.expect_lines(2 * len(keys))
        app.pending_blocks()
        for _ in range(ATTEMPTS):
            # A block computed after the last key, and the one after it, so
            # that the first has been shown.
            app.wait_blocks(2)
            width, height, pixels = server.shot(window)
            if WHITE in pixels and MAGENTA in pixels:
                break
        else:
            sys.exit("the window never showed both curves")
        write_png(out, width, height, pixels)
        server.xwin("close", window)
        app.wait_exit()
    print("Wrote %s (%dx%d)" % (out, width, height))


if __name__ == "__main__":
    main()
