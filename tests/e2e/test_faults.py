import os
import signal
import subprocess
import tempfile
import termios
import unittest

from harness import (AMTONE, HINT, SHELL, SHELL_PROMPT, Amtone, NOSOUND_MENU, OUTPUT_MENU, TIMEOUT,
                     built_with_thread_sanitizer, choose_nosound, killed_by, start_running)


NO_DISPLAY = ("No display to open the window on: set DISPLAY to reach one, or set "
              "SDL_VIDEODRIVER=dummy to run without a window.")

CRASH_LINES = {
    signal.SIGSEGV: "amtone: Segmentation fault (SIGSEGV)\n",
    signal.SIGBUS: "amtone: Bus error (SIGBUS)\n",
    signal.SIGFPE: "amtone: Floating point exception (SIGFPE)\n",
    signal.SIGILL: "amtone: Illegal instruction (SIGILL)\n",
    signal.SIGABRT: "amtone: Aborted (SIGABRT)\n",
    signal.SIGTRAP: "amtone: Trace/breakpoint trap (SIGTRAP)\n",
    signal.SIGSYS: "amtone: Bad system call (SIGSYS)\n",
}

# Every other signal whose default action ends a process, but the stop
# signals, which end it in order (see RunningFaults).
QUIET_FATAL_SIGNALS = (signal.SIGPIPE, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                       signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ,
                       signal.SIGPWR, signal.Signals(16), signal.SIGIO, signal.SIGRTMIN,
                       signal.SIGRTMIN + 7, signal.SIGRTMAX)  # 16: SIGSTKFLT


def key_mode(attributes):
    lflag = attributes[3]
    return not (lflag & termios.ICANON) and not (lflag & termios.ECHO)


class StartUpFaults(unittest.TestCase):
    def test_no_display_prints_the_graphics_library_error_and_ends_with_status_one(self):
        with Amtone(env={"SDL_VIDEODRIVER": "no_such_driver"}) as app:
            choose_nosound(app)
            self.assertEqual(app.wait_exit(), 1)
            self.assertEqual(app.out, OUTPUT_MENU + NOSOUND_MENU + "Error!\nno_such_driver not available\n")
            self.assertTrue(app.terminal_restored())

    def test_no_display_at_all_is_an_error_that_says_what_is_missing(self):
        # As in an ssh session or on a text console: nothing names a display
        # or a driver, and the graphics library would quietly draw nowhere.
        with Amtone(env={"SDL_VIDEODRIVER": None, "DISPLAY": None, "WAYLAND_DISPLAY": None}) as app:
            choose_nosound(app)
            self.assertEqual(app.wait_exit(), 1)
            self.assertEqual(app.out, OUTPUT_MENU + NOSOUND_MENU + "Error!\n" + NO_DISPLAY + "\n")
            self.assertTrue(app.terminal_restored())

    def test_ctrl_c_in_the_output_menu_ends_by_the_signal(self):
        with Amtone() as app:
            app.expect(OUTPUT_MENU)
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertEqual(app.out, OUTPUT_MENU)
            self.assertTrue(app.terminal_restored())

    def test_closed_or_empty_standard_input_ends_either_menu_with_status_zero(self):
        cases = [("closed", None, OUTPUT_MENU), ("empty", b"", OUTPUT_MENU),
                 ("ends in the driver menu", b"4", OUTPUT_MENU + NOSOUND_MENU),
                 ("ends after ignored keys", b"9\x80\x00", OUTPUT_MENU)]
        for name, keys, expected in cases:
            with self.subTest(name):
                result = subprocess.run(
                    [AMTONE], input=keys, capture_output=True, timeout=TIMEOUT,
                    stdin=subprocess.DEVNULL if keys is None else None,
                    preexec_fn=(lambda: os.close(0)) if keys is None else None,
                    env={"SDL_VIDEODRIVER": "dummy", "PATH": "/usr/bin:/bin"})
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.decode(), expected)
                self.assertEqual(result.stderr, b"")


class RunningFaults(unittest.TestCase):
    def test_ctrl_z_gives_the_terminal_back_and_fg_takes_it_again(self):
        # As a person does it: from a shell with job control.
        with Amtone(argv=SHELL, env={"PS1": SHELL_PROMPT}) as app:
            app.expect(SHELL_PROMPT)
            at_prompt = app.terminal_now()
            app.send(AMTONE + "\n")
            start_running(app)
            self.assertTrue(key_mode(app.terminal_now()))
            app.send("\x1a")
            app.expect("Stopped")
            app.expect(SHELL_PROMPT)
            self.assertEqual(app.terminal_now(), at_prompt)  # usable while suspended
            app.send("fg\n")
            app.expect(AMTONE + "\n")
            # A key typed in the instant before the program has taken the
            # terminal back may still be echoed by it; the keys work either way.
            app.send("z")
            lines = app.expect_lines(2)
            self.assertIn("Freq [440.000000] Ampl [1.010000]", lines[0])
            self.assertTrue(key_mode(app.terminal_now()))
            app.send("z")
            lines = app.expect_lines(2)
            self.assertTrue(lines[0].startswith("Freq [440.000000] Ampl [1.020000]"), lines)
            app.send("\x03")
            app.expect(SHELL_PROMPT)
            self.assertEqual(app.terminal_now(), at_prompt)
            app.send("echo status=$?\n")
            app.expect("status=130\n")

    def test_the_terminal_hanging_up_ends_the_program(self):
        with Amtone() as app:
            start_running(app)
            os.close(app.master)
            app.master = os.open(os.devnull, os.O_RDONLY)  # closed once more by the harness
            self.assertTrue(killed_by(app.proc.wait(TIMEOUT), signal.SIGHUP))

    def test_parameters_driven_to_extremes_keep_it_running(self):
        with Amtone(probe=True) as app:
            start_running(app)
            presses = 2500
            for key in "zaer":
                app.send(key * presses)
                lines = app.expect_lines(2 * presses, timeout=60)
                self.assertTrue(all(line.endswith("]  \n") for line in lines))
                app.wait_blocks(2)
            for key in "qsdf":
                app.send(key * (3 * presses))
                app.expect_lines(6 * presses, timeout=60)
                app.wait_blocks(2)
            app.proc.send_signal(signal.SIGTERM)
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGTERM))
            self.assertTrue(app.terminal_restored())


class FatalSignals(unittest.TestCase):
    """Signals that end the program give the terminal back first and end it
    by the same signal; a crash says which on the original standard error."""

    def ended_by(self, sig, drive, **options):
        """Runs the program with standard error apart, has drive bring it to
        its end by sig, and checks that end: by that signal, the terminal
        given back. Returns what the terminal and standard error got."""
        error_read, error_write = os.pipe()
        with Amtone(stderr=error_write, **options) as app:
            os.close(error_write)
            drive(app)
            self.assertTrue(killed_by(app.wait_exit(), sig), "status %r" % app.proc.returncode)
            self.assertTrue(app.terminal_restored())
            out = app.out
        with os.fdopen(error_read, "rb") as error:
            return out, error.read().decode()

    def test_a_signal_sent_to_it_ends_it_by_that_signal_with_the_terminal_given_back(self):
        thread_sanitizer = built_with_thread_sanitizer()
        for sig in QUIET_FATAL_SIGNALS + tuple(CRASH_LINES):
            with self.subTest(signal=sig):
                if thread_sanitizer and (sig in CRASH_LINES or sig == signal.SIGPIPE):
                    # ThreadSanitizer takes these for signals raised by the
                    # thread they land on and runs the handler at once,
                    # wherever in its own runtime that thread is; sent by
                    # another process, they now and then crash the runtime
                    # first. A real fault, an abort and a closed output pipe
                    # are tested below all the same.
                    self.skipTest("sent by kill, under ThreadSanitizer")
                def send(app):
                    start_running(app)
                    app.proc.send_signal(sig)
                out, error = self.ended_by(sig, send)
                self.assertEqual(out.split(HINT, 1)[1], "")
                self.assertEqual(error, CRASH_LINES.get(sig, ""))

    def test_a_fault_on_the_streaming_thread_names_itself_and_gives_the_terminal_back(self):
        def fault_in_a_flip(app):
            start_running(app)
            app.flip_instruction("c")
        _, error = self.ended_by(signal.SIGSEGV, fault_in_a_flip, hold_flips=True)
        self.assertEqual(error, CRASH_LINES[signal.SIGSEGV])

    def test_an_abort_inside_the_audio_library_names_itself_and_gives_the_terminal_back(self):
        # PortAudio fails an assertion on an empty ALSA configuration.
        def choose_direct_sound(app):
            app.expect(OUTPUT_MENU)
            app.send("1")
        with tempfile.NamedTemporaryFile() as empty:
            _, error = self.ended_by(signal.SIGABRT, choose_direct_sound, env={"ALSA_CONFIG_PATH": empty.name})
        self.assertEqual(error, CRASH_LINES[signal.SIGABRT])

    def test_a_closed_output_pipe_ends_it_quietly_by_sigpipe(self):
        # Keys from the terminal, output into a pipe whose reader goes away:
        # at once, or once it has read the first menu, as `amtone | head -c N`
        # does while the driver list is printed. All of the menu is read, so
        # that the program is surely waiting for its key then.
        for name, read_first in (("reader gone from the start", 0),
                                 ("reader gone after the first menu", len(OUTPUT_MENU))):
            with self.subTest(name):
                output_read, output_write = os.pipe()
                if not read_first:
                    os.close(output_read)
                with Amtone(stdout=output_write) as app:
                    os.close(output_write)
                    if read_first:
                        got = b""
                        while len(got) < read_first:
                            chunk = os.read(output_read, read_first - len(got))
                            self.assertTrue(chunk, "the output ended early")
                            got += chunk
                        self.assertEqual(got, OUTPUT_MENU.encode())
                        os.close(output_read)
                        app.send("4")  # the driver list follows
                    self.assertTrue(killed_by(app.wait_exit(), signal.SIGPIPE), "status %r" % app.proc.returncode)
                    self.assertTrue(app.terminal_restored())
                    self.assertEqual(app.out, "")  # not a word on the terminal


if __name__ == "__main__":
    unittest.main()
