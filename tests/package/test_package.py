"""The two ways amtone is installed, tried as a user would: `make install`
and `make uninstall` into a staging folder, and the Debian package through
apt, whose installed program runs in a pseudo-terminal before the package is
removed again.

The package is installed on this machine itself: the test runs as root (or
through sudo), and stops before it changes anything when amtone is
installed already. `make test-deb` runs it, with the end-to-end harness
(tests/e2e) on PYTHONPATH."""

import glob
import os
import signal
import subprocess
import shutil
import tempfile
import unittest

from harness import Amtone, killed_by, start_running

HERE = os.path.dirname(os.path.abspath(__file__))

SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
DEB_BUILD = os.environ["AMTONE_DEB_BUILD"]
SUDO = [] if os.geteuid() == 0 else ["sudo"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def run(command, **options):
    """Runs a command, and fails with what it printed if it fails."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **options)
    if result.returncode != 0:
        raise AssertionError("%s ended with %d:\n%s%s" % (" ".join(command), result.returncode,
                                                         result.stdout, result.stderr))
    return result.stdout


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(where, name), folder)
                  for where, _, names in os.walk(folder) for name in names)


def installed_packages():
    listing = run(["dpkg-query", "-W", "-f", "${binary:Package} ${db:Status-Abbrev}\n"])
    return {line.split()[0] for line in listing.splitlines() if line.split()[1:2] == ["ii"]}


class TheProgram:
    """Checks shared by both ways in: the installed program starts, takes a
    key and stops on Ctrl-C with the terminal given back."""

    def assert_runs(self, program):
        with Amtone(argv=[program]) as app:
            start_running(app)
            app.send("z")
            line = app.expect_lines(2)[0]
            self.assertTrue(line.startswith("Freq [440.000000] Ampl [1.010000]"), line)
            app.send("\x03")
            self.assertTrue(killed_by(app.wait_exit(), signal.SIGINT))
            self.assertTrue(app.terminal_restored())


class MakeInstall(TheProgram, unittest.TestCase):
    def make(self, target, staging, prefix):
        run(["make", "-C", SOURCE, target, "BUILD=" + DEB_BUILD, "DESTDIR=" + staging, "PREFIX=" + prefix])

    def test_install_puts_the_program_and_its_page_under_the_prefix_and_uninstall_takes_them_away(self):
        for prefix in ("/usr/local", "/opt/amtone"):
            with self.subTest(prefix=prefix):
                staging = tempfile.mkdtemp(prefix="amtone-stage-")
                self.addCleanup(shutil.rmtree, staging, True)
                self.make("install", staging, prefix)
                root = prefix.lstrip("/")
                self.assertEqual(files_under(staging),
                                 [root + "/bin/amtone", root + "/share/man/man1/amtone.1.gz"])
                page = run(["man", "-l", os.path.join(staging, root, "share/man/man1/amtone.1.gz")],
                           env=dict(os.environ, MANWIDTH="80", MANPAGER="cat"))
                self.assertIn("amtone - play and draw an amplitude-modulated sine tone", page)
                self.assert_runs(os.path.join(staging, root, "bin/amtone"))
                self.make("uninstall", staging, prefix)
                self.assertEqual(files_under(staging), [])


class DebianPackage(TheProgram, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        packages = glob.glob(os.path.join(DEB_BUILD, "amtone_*_amd64.deb"))
        if len(packages) != 1:
            raise AssertionError("expected one package in %s, found %s" % (DEB_BUILD, packages))
        cls.deb = packages[0]

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_the_package_is_named_for_its_version_and_depends_on_what_the_program_links(self):
        self.assertEqual(os.path.basename(self.deb), "amtone_%s_amd64.deb" % self.field("Version"))
        depends = [alternative.split()[0] for alternative in self.field("Depends").replace("|", ",").split(",")]
        for library in ("libc6", "libstdc++6", "libportaudio2", "libsdl1.2debian"):
            self.assertIn(library, depends)

    def test_lintian_finds_nothing_wrong(self):
        # Warnings fail too: a package that is clean now should stay so.
        result = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                                capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_apt_installs_it_the_program_runs_and_removing_it_leaves_nothing_behind(self):
        status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "amtone"],
                                capture_output=True, text=True).stdout
        if status.startswith("ii") or status.startswith("rc"):
            self.fail("amtone is installed on this machine already: remove it before running this test")
        paths = ["/" + os.path.normpath(path) for path in self.package_paths()]
        existed = {path for path in paths if os.path.lexists(path)}
        before = installed_packages()

        run(SUDO + ["apt-get", "install", "-y", "-qq", os.path.abspath(self.deb)], env=APT_ENV)
        brought = installed_packages() - before
        self.addCleanup(self.remove, brought)
        self.assertIn("amtone", brought)
        self.assertEqual(run(["man", "-w", "amtone"]).strip(), "/usr/share/man/man1/amtone.1.gz")
        self.assertEqual(run(["sh", "-c", "command -v amtone"]).strip(), "/usr/bin/amtone")
        with open("/usr/share/doc/amtone/copyright") as f:
            self.assertIn("\nLicense: Expat\n", f.read())
        self.assert_runs("/usr/bin/amtone")

        self.remove(brought)
        self.assertEqual(installed_packages(), before)
        self.assertEqual([path for path in paths if path not in existed and os.path.lexists(path)], [])
        self.assertEqual([path for path in existed if not os.path.lexists(path)], [])

    def package_paths(self):
        contents = run(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -t', "sh", self.deb])
        return [line for line in contents.splitlines() if line.strip("./")]

    def remove(self, packages):
        """Purges the package and whatever its installation brought in."""
        still = [package for package in packages if package in installed_packages()]
        if still:
            run(SUDO + ["apt-get", "purge", "-y", "-qq"] + still, env=APT_ENV)


if __name__ == "__main__":
    unittest.main()
