#!/usr/bin/env python3
"""The whole program as a user runs it: each case in a scratch folder of its own, the console
text compared byte for byte, the image compared byte for byte.

With --windows it runs Halvek.exe through --emulator (Wine): the same cases with Windows paths,
backslash separators and CR LF line ends on the console."""
import argparse
import fcntl
import os
import re
import resource
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_log  # noqa: E402

PROGRAM = None
SHORT_MEMORY_PROGRAM = None
# Skips are decided when the classes are read, before main() parses the arguments.
WINDOWS_RUN = "--windows" in sys.argv
EMULATOR = []
WINDOWS = False
# The console's line end, and the 8-bit code page in which the program sees its arguments.
LINE_END = b"\n"
CODE_PAGE = "utf-8"

BANNER = (b"\n"
          b"KORVEN log to Seagate serial flash image (binary) converter v1.2.\n"
          b"Input: KORVEN log from script 'P_K_dovrin.cmd'.\n"
          b"Output: binary ROM image.\n"
          b"\n")
PROMPT = b"Press any key to exit."
OK = b"OK: Conversion ended fine."
INCOMPLETE = b"WARNING: Seems like this is not a complete ROM image.\n"
EMPTY = b"WARNING: Not compatible log file, empty result.\n"


def console(log_path, image_path, outcome):
    """What a run that gets as far as the conversion prints, with "\\n" for the line end."""
    return (BANNER + b"Working with file:\n" + log_path.encode(CODE_PAGE) + b"\n\n" +
            b"Writing to file:\n" + image_path.encode(CODE_PAGE) + b"\n\n" + outcome + b"\n" +
            PROMPT)


def native_path(path):
    """An absolute path as the user of the program's system types it."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def values_log(count, seed=1):
    """A log of `count` values and the image it gives."""
    image = make_log.image_bytes(count, seed)
    return make_log.log_text(image), image


class Cli(unittest.TestCase):

    def setUp(self):
        self.fresh_folder()

    def fresh_folder(self):
        """Moves the test into a new, empty scratch folder."""
        self.dir = tempfile.mkdtemp(prefix="halvek-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def at(self, *names):
        return os.path.join(self.dir, *names)

    def put(self, name, content):
        with open(self.at(name), "wb") as f:
            f.write(content)

    def read(self, name):
        with open(self.at(name), "rb") as f:
            return f.read()

    def run_program(self, *args, program=None, env=None, preexec_fn=None):
        """Runs the program in the scratch folder with no console to read a key from; returns
        its standard output after checking that it ended with status 0 and wrote nothing to
        standard error."""
        run = subprocess.run([*EMULATOR, program or PROGRAM, *args], cwd=self.dir,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                             env=env, preexec_fn=preexec_fn)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        return run.stdout

    def assertConsole(self, out, expected):
        self.assertEqual(out, expected.replace(b"\n", LINE_END))

    def test_complete_image_line_by_line(self):
        log, image = values_log(65536)
        self.put("dump.log", log)
        lines = self.run_program("dump.log").split(LINE_END)
        self.assertEqual(lines, [
            b"",
            b"KORVEN log to Seagate serial flash image (binary) converter v1.2.",
            b"Input: KORVEN log from script 'P_K_dovrin.cmd'.",
            b"Output: binary ROM image.",
            b"",
            b"Working with file:",
            b"dump.log",
            b"",
            b"Writing to file:",
            b"sf_image.bin",
            b"",
            b"OK: Conversion ended fine.",
            b"Output file size: 65536 (0x10000) bytes (64 KiB).",
            b"",
            b"Press any key to exit.",
        ])
        self.assertEqual(self.read("sf_image.bin"), image)

    def test_size_verdicts(self):
        cases = [
            (0, b"0 (0x0) bytes .\n" + INCOMPLETE + EMPTY),
            (1, b"1 (0x1) bytes .\n" + INCOMPLETE),
            (1024, b"1024 (0x400) bytes .\n" + INCOMPLETE),
            (1025, b"1025 (0x401) bytes (1 KiB).\n" + INCOMPLETE),
            (65535, b"65535 (0xffff) bytes (63 KiB).\n" + INCOMPLETE),
            (65536, b"65536 (0x10000) bytes (64 KiB).\n"),
            (131072, b"131072 (0x20000) bytes (128 KiB).\n" + INCOMPLETE),
        ]
        for count, verdict in cases:
            with self.subTest(values=count):
                log, image = values_log(count, seed=count)
                self.put("dump.log", log)
                out = self.run_program("dump.log")
                self.assertConsole(
                    out,
                    console("dump.log", "sf_image.bin", OK + b"\nOutput file size: " + verdict))
                self.assertEqual(self.read("sf_image.bin"), image)

    def test_bundled_sample_is_the_generated_image(self):
        shutil.copy(os.path.join(ROOT, "examples", "dump.log"), self.at("dump.log"))
        self.assertEqual(self.read("dump.log"), make_log.log_text(make_log.image_bytes(65536)))
        out = self.run_program("dump.log")
        self.assertConsole(
            out,
            console("dump.log", "sf_image.bin",
                    OK + b"\nOutput file size: 65536 (0x10000) bytes (64 KiB).\n"))
        self.assertEqual(self.read("sf_image.bin"), make_log.image_bytes(65536))

    def test_no_argument(self):
        out = self.run_program()
        self.assertConsole(
            out, BANNER + b"ERROR: no input filename.\nUsage: Halvek.exe dump.log\n" + PROMPT)
        self.assertEqual(os.listdir(self.dir), [])

    def test_only_the_first_argument_counts(self):
        self.put("dump.log", b"=12=34\r\n")
        out = self.run_program("dump.log", "other.log", "third")
        self.assertConsole(
            out,
            console("dump.log", "sf_image.bin",
                    OK + b"\nOutput file size: 2 (0x2) bytes .\n" + INCOMPLETE))
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])

    def test_image_goes_beside_the_log(self):
        os.makedirs(self.at("logs", "a"))
        os.makedirs(self.at("Prüfung"))
        self.put(os.path.join("logs", "a", "dump.log"), b"=5A\r\n")
        self.put(os.path.join("Prüfung", "dump.log"), b"=C3\r\n")
        sep = "\\" if WINDOWS else "/"
        cases = [
            # log path as typed, image path printed, folder where the image lands, its byte
            (native_path(self.at("logs", "a", "dump.log")),
             native_path(self.at("logs", "a", "sf_image.bin")), "logs/a", b"\x5a"),
            (sep.join(["logs", "a", "dump.log"]), sep.join(["logs", "a", "sf_image.bin"]),
             "logs/a", b"\x5a"),
            # a path outside the ASCII range, as the platform passes it
            (sep.join(["Prüfung", "dump.log"]), sep.join(["Prüfung", "sf_image.bin"]), "Prüfung",
             b"\xc3"),
        ]
        if WINDOWS:
            # The forward slash is an ordinary character, so the image lands in the current
            # folder; the drive colon is one too.
            cases += [
                ("logs/a/dump.log", "sf_image.bin", ".", b"\x5a"),
                (native_path(self.at("logs", "a", "dump.log")).replace("\\", "/"), "sf_image.bin",
                 ".", b"\x5a"),
                ("Z:logs\\a\\dump.log", "Z:logs\\a\\sf_image.bin", "logs/a", b"\x5a"),
                ("Z:dump.log", "sf_image.bin", ".", b"\x7e"),
            ]
            self.put("dump.log", b"=7E\r\n")
        else:
            # A backslash is an ordinary character of a POSIX file name.
            self.put("a\\b.log", b"=A5\r\n")
            cases += [("a\\b.log", "sf_image.bin", ".", b"\xa5")]
        for log_path, image_path, folder, image in cases:
            with self.subTest(log_path=log_path):
                out = self.run_program(log_path)
                self.assertConsole(
                    out,
                    console(log_path, image_path,
                            OK + b"\nOutput file size: 1 (0x1) bytes .\n" + INCOMPLETE))
                image_at = self.at(*folder.split("/"), "sf_image.bin")
                with open(image_at, "rb") as f:
                    self.assertEqual(f.read(), image)
                os.remove(image_at)

    def test_failures(self):
        def missing(_):
            pass

        def empty_path(_):
            pass

        def folder(test):
            os.mkdir(test.at("dump.log"))

        def image_is_a_folder(test):
            test.put("dump.log", b"=12\r\n")
            os.mkdir(test.at("sf_image.bin"))

        def full_device(test):
            test.put("dump.log", b"=12=34\r\n")
            os.symlink("/dev/full", test.at("sf_image.bin"))

        cases = [
            (missing, "dump.log", b"ERROR: unable to open input file!\n"),
            (empty_path, "", b"ERROR: unable to open input file!\n"),
            (folder, "dump.log", b"ERROR: unable to open input file!\n"),
            (image_is_a_folder, "dump.log", b"ERROR: unable to open output file!\n"),
            # the two bytes sit in the stream's buffer until the final flush, which fails
            (full_device, "dump.log", b"ERROR: unable to write to output file!\n"),
        ]
        for arrange, log_path, outcome in cases:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                arrange(self)
                before = sorted(os.listdir(self.dir))
                out = self.run_program(log_path)
                self.assertConsole(out, console(log_path, "sf_image.bin", outcome))
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    @unittest.skipIf(WINDOWS_RUN, "a file-size limit is a POSIX matter")
    def test_file_size_limit_is_a_write_failure(self):
        log, image = values_log(65536)
        self.put("dump.log", log)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        out = self.run_program("dump.log", preexec_fn=limit_file_size)
        self.assertConsole(
            out, console("dump.log", "sf_image.bin", b"ERROR: unable to write to output file!\n"))
        self.assertEqual(self.read("sf_image.bin"), image[:1000])

    def test_log_and_image_the_same_file_keeps_the_log(self):
        log, _ = values_log(16)
        refused = b"ERROR: input and output are the same file!\n"

        def named_like_the_image(test):
            test.put("sf_image.bin", log)
            return "sf_image.bin", "sf_image.bin"

        def named_like_the_image_absolute(test):
            test.put("sf_image.bin", log)
            return native_path(test.at("sf_image.bin")), native_path(test.at("sf_image.bin"))

        def image_is_a_hard_link(test):
            test.put("dump.log", log)
            os.link(test.at("dump.log"), test.at("sf_image.bin"))
            return "dump.log", "sf_image.bin"

        def image_is_a_symbolic_link(test):
            test.put("dump.log", log)
            os.symlink("dump.log", test.at("sf_image.bin"))
            return "dump.log", "sf_image.bin"

        for arrange in [named_like_the_image, named_like_the_image_absolute, image_is_a_hard_link,
                        image_is_a_symbolic_link]:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                log_path, image_path = arrange(self)
                out = self.run_program(log_path)
                self.assertConsole(out, console(log_path, image_path, refused))
                self.assertEqual(self.read("sf_image.bin"), log)

    def test_short_memory(self):
        self.put("dump.log", b"=12\r\n")
        for failing in ["1", "2"]:  # the directory string, then the image path
            with self.subTest(failing_allocation=failing):
                out = self.run_program("dump.log", program=SHORT_MEMORY_PROGRAM,
                                       env=dict(os.environ, HALVEK_FAIL_ALLOCATION=failing))
                self.assertConsole(out, BANNER + b"ERROR: not enough memory!\n\n" + PROMPT)
                self.assertEqual(os.listdir(self.dir), ["dump.log"])
        # The same build converts as usual when memory is there.
        self.assertIn(OK, self.run_program("dump.log", program=SHORT_MEMORY_PROGRAM))


def visible(text):
    """What a terminal shows of `text`, less blanks and line ends: Wine draws the Windows
    console on a terminal with cursor escapes in place of blanks."""
    return re.sub(rb"\s", b"", re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text))


class KeyWait(unittest.TestCase):
    """The program on a terminal of its own: the prompt shows, and it waits for one key."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="halvek-key-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.dir, "dump.log"), "wb") as f:
            f.write(b"=12\r\n")

    def read_until(self, master, done, seconds=30):
        seen = b""
        deadline = time.monotonic() + seconds
        while not done(seen) and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                seen += os.read(master, 4096)
        return seen

    def pending_input(self, slave):
        """What is still waiting to be read on the terminal, read without blocking."""
        settings = termios.tcgetattr(slave)
        polling = [*settings[:6], list(settings[6])]
        polling[3] &= ~termios.ICANON
        polling[6][termios.VMIN] = 0
        polling[6][termios.VTIME] = 0
        termios.tcsetattr(slave, termios.TCSANOW, polling)
        try:
            return os.read(slave, 64)
        finally:
            termios.tcsetattr(slave, termios.TCSANOW, settings)

    def test_one_key_without_enter_ends_it(self):
        expected = console("dump.log", "sf_image.bin",
                           OK + b"\nOutput file size: 1 (0x1) bytes .\n" + INCOMPLETE)
        # On POSIX, Ctrl-C is a key like any other here: it must end the wait, not kill the
        # program; and an arrow key, three bytes, is one key that leaves nothing behind.
        for key in [b"x"] if WINDOWS else [b"x", b"\x03", b"\x1b[A"]:
            with self.subTest(key=key):
                master, slave = os.openpty()
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                before = termios.tcgetattr(slave)

                def take_terminal():
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)

                # Standard error goes to a file: Wine's helpers may hold a pipe open after the
                # program has ended.
                errors = tempfile.TemporaryFile()
                self.addCleanup(errors.close)
                program = subprocess.Popen([*EMULATOR, PROGRAM, "dump.log"], cwd=self.dir,
                                           stdin=slave, stdout=slave, stderr=errors,
                                           start_new_session=True, preexec_fn=take_terminal)
                self.addCleanup(program.kill)
                seen = self.read_until(master, lambda text: visible(text).endswith(visible(PROMPT)))
                self.assertTrue(visible(seen).endswith(visible(PROMPT)), seen)

                if not WINDOWS:
                    # It waits with line editing, echo and signal keys off.
                    raw = termios.ICANON | termios.ECHO | termios.ISIG
                    deadline = time.monotonic() + 10
                    while termios.tcgetattr(slave)[3] & raw and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertEqual(termios.tcgetattr(slave)[3] & raw, 0)
                time.sleep(0.5)
                self.assertIsNone(program.poll(), "it did not wait for a key")

                os.write(master, key)
                self.assertEqual(program.wait(timeout=30), 0)
                seen += self.read_until(master, lambda _: False, seconds=0.5)
                # Nothing after the prompt: the key was not echoed.
                if WINDOWS:
                    self.assertEqual(visible(seen), visible(expected))
                else:
                    self.assertEqual(seen, expected.replace(b"\n", b"\r\n"))
                    errors.seek(0)
                    self.assertEqual(errors.read(), b"")
                self.assertEqual(termios.tcgetattr(slave), before)
                if not WINDOWS:
                    self.assertEqual(self.pending_input(slave), b"")


def main():
    global PROGRAM, SHORT_MEMORY_PROGRAM, EMULATOR, WINDOWS, LINE_END, CODE_PAGE
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--short-memory-program", required=True)
    parser.add_argument("--windows", action="store_true", help="the program is Halvek.exe")
    parser.add_argument("--emulator", default="", help="what runs it here (wine)")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    SHORT_MEMORY_PROGRAM = os.path.abspath(args.short_memory_program)
    EMULATOR = [args.emulator] if args.emulator else []
    WINDOWS = args.windows
    if WINDOWS:
        # Text-mode standard output ends each line in CR LF. Under a UTF-8 locale, Wine hands
        # the program its arguments in Windows-1252, and the program prints them as it got them.
        LINE_END = b"\r\n"
        CODE_PAGE = "cp1252"
        os.environ.update(LC_ALL="C.UTF-8", WINEDEBUG="-all")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
