"""The Windows program under Wine: its console, its window and its sound,
as a Windows user meets them."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import (HINT, NOSOUND_MENU, RELEASE, OUTPUT_MENU, PROMPT, SEPARATOR, TIMEOUT, Amtone, PulseServer,
                     Recorder, XServer, start_running)
from wine import EXE, WINE, WineAmtone, end_wine_session, piped_env, window_env

# What a console program that Ctrl-C ended returns on Windows; a Unix parent
# of Wine sees its low byte.
STATUS_CONTROL_C_EXIT = 0xC000013A & 0xFF
# The console's clear ("cls"), as Wine draws it on a terminal: the cursor
# goes home before the screen is blanked.
CLEARED = "\x1b[H"
# A sink name with letters beyond ASCII, as the sound system lists it.
DEVICE = "Sortie à zéro"


def shown(text):
    """text as the console layer reads it back: UTF-8 bytes, one per char."""
    return text.encode("utf-8").decode("latin-1")


class Console(unittest.TestCase):
    def test_menus_keys_and_ctrl_c(self):
        with WineAmtone() as app:
            app.expect(OUTPUT_MENU)
            # Up and F1: no key of the menu, and no escape.
            app.send("\x1b[A\x1bOP")
            app.send("4")
            app.expect(NOSOUND_MENU)
            self.assertEqual(app.out, OUTPUT_MENU + NOSOUND_MENU)
            app.send("1")
            app.expect(CLEARED)
            app.expect(HINT)
            app.send("zA")
            lines = app.expect_lines(4)
            self.assertEqual([line.split(" - ")[0] for line in lines],
                             ["Freq [440.000000] Ampl [1.010000]", "Freq [1.000000] Ampl [1.000000]",
                              "Freq [440.000000] Ampl [1.010000]", "Freq [1.000000] Ampl [1.000000]"])
            app.send("\x03")
            self.assertEqual(app.wait_exit(), STATUS_CONTROL_C_EXIT)
            self.assertTrue(app.terminal_restored())

    def test_escape_ends_a_menu_with_status_zero(self):
        for keys, expected in (("\x1b", OUTPUT_MENU), ("4\x1b", OUTPUT_MENU + NOSOUND_MENU)):
            with self.subTest(keys=keys), WineAmtone() as app:
                app.expect(OUTPUT_MENU)
                app.send(keys)
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.out, expected)
                self.assertTrue(app.terminal_restored())

    def test_options_answer_as_a_windows_console_program(self):
        # The help, also as "/?", names the README beside the program; a
        # word it does not know is refused with status 2 and no menu. Lines
        # end with CR LF.
        env = piped_env()
        version = ("amtone %s\r\n" % RELEASE).encode()
        for argv, status, out, err in (
                (["--help"], 0, None, b""), (["/?"], 0, None, b""), (["-V"], 0, version, b""),
                (["--bogus"], 2, b"", b"amtone: unrecognized option '--bogus'\r\n"
                                      b"Try 'amtone --help' for more information.\r\n")):
            with self.subTest(argv=argv):
                result = subprocess.run([WINE, EXE] + argv, stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=TIMEOUT, env=env)
                self.assertEqual((result.returncode, result.stderr), (status, err))
                if out is not None:
                    self.assertEqual(result.stdout, out)
                else:
                    self.assertTrue(result.stdout.startswith(b"Usage: amtone [--help | --version]\r\n"))
                    self.assertTrue(result.stdout.endswith(b"More: README.txt, beside amtone.exe\r\n"))
                    self.assertNotIn(b"\n", result.stdout.replace(b"\r\n", b""))

    def test_piped_keys_and_output(self):
        # The end of input in a menu ends the program; after the menus the
        # loop outlives it. Lines end as a Windows program's do.
        env = piped_env()
        for keys in (b"", b"4"):
            with self.subTest(keys=keys):
                result = subprocess.run([WINE, EXE], input=keys, capture_output=True, timeout=TIMEOUT,
                                        env=env)
                self.assertEqual(result.returncode, 0)
                expected = OUTPUT_MENU + (NOSOUND_MENU if keys else "")
                self.assertEqual(result.stdout, expected.replace("\n", "\r\n").encode())

        read_end, write_end = os.pipe()
        with WineAmtone(stdin=read_end) as app:
            os.close(read_end)
            os.write(write_end, b"41zA")
            os.close(write_end)
            app.expect(OUTPUT_MENU + NOSOUND_MENU)
            app.expect(HINT)
            lines = app.expect_lines(4)
            self.assertTrue(lines[2].startswith("Freq [440.000000] Ampl [1.010000]"))
            self.assertIsNone(app.proc.poll())  # still running after the end of input
            # No terminal to type Ctrl-C on: the interrupt Wine turns into it.
            app.proc.send_signal(signal.SIGINT)
            self.assertEqual(app.wait_exit(), STATUS_CONTROL_C_EXIT)

        # A pipe whose writer neither writes nor ends does not hold up the
        # end: the thread reading it is blocked when Ctrl-C comes.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, write_end)
        with WineAmtone(stdin=read_end) as app:
            os.close(read_end)
            os.write(write_end, b"41z")
            app.expect(HINT)
            app.expect_lines(2)
            app.proc.send_signal(signal.SIGINT)
            self.assertEqual(app.wait_exit(), STATUS_CONTROL_C_EXIT)


# The DLLs that every Windows the program is for (7 and later) has in its
# system folder, for the program and SDL to import; a DLL that is not among
# them must come in the zip. GCC's and mingw-w64's runtimes
# (libgcc_s_*.dll, libstdc++-6.dll, libwinpthread-1.dll) are not: Windows
# does not have them.
WINDOWS_DLLS = frozenset({"advapi32.dll", "comdlg32.dll", "dsound.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
                          "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll", "version.dll",
                          "winmm.dll", "ws2_32.dll"})


def imported_dlls(path):
    """The DLLs a Windows program or DLL imports, in lower case, as the
    build's objdump lists them."""
    listing = subprocess.run([os.environ["AMTONE_OBJDUMP"], "-p", path], capture_output=True, text=True,
                             check=True, timeout=TIMEOUT).stdout
    return {line.split("DLL Name:", 1)[1].strip().lower() for line in listing.splitlines() if "DLL Name:" in line}


class Zip(unittest.TestCase):
    """The zip as a Windows user gets it, unpacked alone into an empty
    folder: the build folder, with its own SDL.dll, is not beside it."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="amtone-zip-")
        zip_path = os.environ["AMTONE_ZIP"]
        shutil.unpack_archive(zip_path, cls.folder)
        # The zip's one folder is named as the zip is.
        cls.unpacked = os.path.join(cls.folder, os.path.basename(zip_path).removesuffix(".zip"))
        cls.program = os.path.join(cls.unpacked, "amtone.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_the_unpacked_zip_runs_on_its_own(self):
        result = subprocess.run([WINE, self.program], input=b"4\x1b", capture_output=True, timeout=TIMEOUT,
                                env=piped_env())
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, (OUTPUT_MENU + NOSOUND_MENU).replace("\n", "\r\n").encode())
        with open(os.path.join(self.unpacked, "LICENSE.txt"), "rb") as f:
            self.assertTrue(f.read().startswith(b"MIT License\r\n\r\nCopyright (c) 2026 the amtone authors\r\n"))
        # The README's way in names this very folder, and nothing is left
        # of its template.
        with open(os.path.join(self.unpacked, "README.txt"), "rb") as f:
            readme = f.read()
        self.assertIn(b"    cd " + os.path.basename(self.unpacked).encode() + b"\r\n", readme)
        self.assertNotIn(b"@", readme)

    def test_every_dll_imported_is_windows_own_or_in_the_zip(self):
        shipped = {name.lower() for name in os.listdir(self.unpacked)}
        binaries = sorted((name for name in os.listdir(self.unpacked) if name.lower().endswith((".exe", ".dll"))),
                          key=str.lower)
        self.assertEqual([name.lower() for name in binaries], ["amtone.exe", "sdl.dll"])
        for name in binaries:
            with self.subTest(binary=name):
                imports = imported_dlls(os.path.join(self.unpacked, name))
                self.assertIn("kernel32.dll", imports)  # the listing was read at all
                self.assertEqual(imports - WINDOWS_DLLS - shipped, set())

    def test_the_unpacked_zip_plays(self):
        server = PulseServer(description=DEVICE)
        self.addCleanup(server.close)
        with WineAmtone(env=server.client_env(), exe=self.program) as app:
            choose_device(app, "2", "Windows Multimedia Waveout")
            assert_plays_the_exact_samples(self, app, server)
            app.send("\x03")
            self.assertEqual(app.wait_exit(), STATUS_CONTROL_C_EXIT)


class Window(unittest.TestCase):
    def setUp(self):
        self.server = XServer()
        self.addCleanup(self.server.stop)
        end_wine_session()

    def assert_comes_to_show(self, window, expected):
        # Nothing reports a drawn frame from inside Wine either: the
        # picture itself tells, within the harness's bound.
        self.assertTrue(self.server.wait_picture(window, expected) == expected,
                        "the window differs from the Linux one")

    def test_the_window_is_the_linux_one_pixel_for_pixel_also_uncovered_and_closing_it_ends_the_program(self):
        with Amtone(env=self.server.program_env(), probe=True) as linux:
            start_running(linux)
            window = self.server.wait_window()
            linux.wait_blocks(3)
            expected = self.server.shot(window)
            self.server.xwin("close", window)
            self.assertEqual(linux.wait_exit(), 0)

        with WineAmtone(env=window_env(self.server)) as app:
            start_running(app)
            window = self.server.wait_window()
            self.assert_comes_to_show(window, expected)
            # Uncovered, the window is painted again: the control loop wakes
            # for the window's messages, and the library paints it from them.
            self.server.xwin("cover", window)
            self.assert_comes_to_show(window, expected)
            self.server.xwin("close", window)
            self.assertEqual(app.wait_exit(), 0)
            self.assertTrue(app.terminal_restored())


def choose_device(app, key, header):
    """Chooses the output type key and then the device named DEVICE in
    its list, and waits until the program plays."""
    app.expect(OUTPUT_MENU)
    app.send(key)
    listing = app.expect(SEPARATOR + header + " Driver list\n" + SEPARATOR)
    listing = app.expect(PROMPT)[len(listing):]
    number = next(line.split(" - ")[0] for line in listing.splitlines() if line.endswith(" - " + shown(DEVICE)))
    app.send(number)
    app.expect(HINT)


def assert_plays_the_exact_samples(test, app, server):
    """Two seconds of what the program plays at carrier amplitude 1.5, from
    its first sound on, are the samples it computes: the same on both
    channels, the sine truncated to a whole number and scaled."""
    recorder = Recorder(server)
    test.addCleanup(recorder.close)
    # Silent at the start values; amplitude 1.5 after the keys.
    app.send("z" * 50)
    app.expect_lines(100)
    test.assertTrue(recorder.read_until(lambda r: r.first_sound() is not None))
    start = recorder.first_sound()
    test.assertTrue(recorder.read_until(lambda r: r.frames() >= start + 2 * 44100))
    left, right = map(list, recorder.channels(start))
    test.assertEqual(left, right)
    test.assertEqual(set(left), {-10000, 0, 10000})


class Sound(unittest.TestCase):
    """Wine's sound reaches a private PulseAudio server; its null sink's
    monitor records what the program played."""

    def setUp(self):
        self.server = PulseServer(description=DEVICE)
        self.addCleanup(self.server.close)

    def test_each_output_type_plays_the_exact_samples(self):
        for key, header in (("2", "Windows Multimedia Waveout"), ("1", "Direct Sound"),
                            ("3", "Windows Multimedia Waveout")):  # no ASIO in this build
            with self.subTest(output=key), WineAmtone(env=self.server.client_env()) as app:
                choose_device(app, key, header)
                assert_plays_the_exact_samples(self, app, self.server)
                app.send("\x03")
                self.assertEqual(app.wait_exit(), STATUS_CONTROL_C_EXIT)


if __name__ == "__main__":
    unittest.main()
