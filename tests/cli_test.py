#!/usr/bin/env python3
"""The whole program as a user runs it: each case in a scratch folder of its own, the console
text compared byte for byte, the image compared byte for byte.

With --windows it runs Halvek.exe through --emulator (Wine): the same cases with Windows paths,
backslash separators and CR LF line ends on the console."""
import argparse
import fcntl
import os
import pwd
import re
import resource
import select
import shutil
import signal
import socket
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
FORCED_PATH_PROGRAM = None
DECODE_PATHS_PROGRAM = None
HOLD_OPEN_PROGRAM = None
RUN_WIDE_PROGRAM = None
EMULATOR = []
IS_ROOT = os.geteuid() == 0
# Whether the program is Halvek.exe. Decided when the file is read, before main() parses the
# arguments, since the skips of the classes need it.
WINDOWS = "--windows" in sys.argv
# The console's line end, and the folder separator of the program's system.
LINE_END = b"\r\n" if WINDOWS else b"\n"
SEP = "\\" if WINDOWS else "/"
# The locales to run the names in any language under: on Windows each gives the system another
# ANSI code page (1252, 1251, 932, 936), in which no file name outside it could be passed before.
NAME_LOCALES = (["C.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"] if WINDOWS else
                ["C.UTF-8"])

BANNER_LINES = [
    b"KORVEN log to Seagate serial flash image (binary) converter v1.2.",
    b"Input: KORVEN log from script 'P_K_dovrin.cmd'.",
    b"Output: binary ROM image.",
]
# An empty line before and after the banner.
BANNER = b"\n" + b"".join(line + b"\n" for line in BANNER_LINES) + b"\n"
PROMPT = b"Press any key to exit."
OK = b"OK: Conversion ended fine."
INCOMPLETE = b"WARNING: Seems like this is not a complete ROM image.\n"
EMPTY = b"WARNING: Not compatible log file, empty result.\n"
ONE_BYTE = OK + b"\nOutput file size: 1 (0x1) bytes .\n" + INCOMPLETE
FULL = OK + b"\nOutput file size: 65536 (0x10000) bytes (64 KiB).\n"
UNABLE_TO_OPEN_INPUT = b"ERROR: unable to open input file!\n"
UNABLE_TO_OPEN_OUTPUT = b"ERROR: unable to open output file!\n"
UNABLE_TO_WRITE = b"ERROR: unable to write to output file!\n"
NO_MEMORY = b"ERROR: not enough memory!\n"
OLDER_IMAGE = b"an older image, which a failed run must leave whole"


def console(log_path, image_path, outcome):
    """What a run that gets as far as the conversion prints, with "\\n" for the line end."""
    return (BANNER + b"Working with file:\n" + log_path.encode() + b"\n\n" +
            b"Writing to file:\n" + image_path.encode() + b"\n\n" + outcome + b"\n" + PROMPT)


def native_path(path):
    """An absolute path as the user of the program's system types it."""
    return "Z:" + path.replace("/", SEP) if WINDOWS else path


def values_log(count, seed=1):
    """A log of `count` values and the image it gives."""
    image = make_log.image_bytes(count, seed)
    return make_log.log_text(image), image


def long_log(image_size):
    """A log of a long image, made quickly from a repeated pattern, and that image."""
    period = bytes(range(256))
    lines = b"".join(b"%08X: " % (i * 16) + b"".join(b"=%02X" % b for b in period[i:i + 16]) +
                     b"\r\n" for i in range(0, 256, 16))
    return lines * (image_size // 256), period * (image_size // 256)


def run_as_nobody():
    """Drops root's rights in the child, so that access rights count."""
    nobody = pwd.getpwnam("nobody")
    os.setgid(nobody.pw_gid)
    os.setuid(nobody.pw_uid)


class Case(unittest.TestCase):
    """A test in a scratch folder of its own, with the program's run at hand."""

    def setUp(self):
        self.fresh_folder()

    def fresh_folder(self):
        """Moves the test into a new, empty scratch folder."""
        self.dir = tempfile.mkdtemp(prefix="halvek-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def at(self, *names):
        return os.path.join(self.dir, *names)

    def put(self, name, content):
        os.makedirs(os.path.dirname(self.at(name)), exist_ok=True)
        with open(self.at(name), "wb") as f:
            f.write(content)

    def read(self, name):
        with open(self.at(name), "rb") as f:
            return f.read()

    def images_in_tree(self):
        """Every file in the scratch folder that is an image or was written aside for one,
        relative to the folder, with "/" between names."""
        found = []
        for folder, _, files in os.walk(self.dir):
            for name in files:
                if name.startswith("sf_image.bin"):
                    found.append(os.path.relpath(os.path.join(folder, name), self.dir))
        return sorted(found)

    def run_program(self, *args, program=None, env=None, preexec_fn=None, cwd=None,
                    stdin=subprocess.DEVNULL, timeout=120):
        """Runs the program in the scratch folder with no console to read a key from; returns
        its standard output after checking that it ended with status 0 and wrote nothing to
        standard error."""
        run = subprocess.run([*EMULATOR, program or PROGRAM, *args], cwd=cwd or self.dir,
                             stdin=stdin, capture_output=True, timeout=timeout, env=env,
                             preexec_fn=preexec_fn)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        return run.stdout

    def assertConsole(self, out, expected):
        self.assertEqual(out, expected.replace(b"\n", LINE_END))


class Cli(Case):

    def test_complete_image_line_by_line(self):
        log, image = values_log(65536)
        self.put("dump.log", log)
        lines = self.run_program("dump.log").split(LINE_END)
        self.assertEqual(lines, [
            b"",
            *BANNER_LINES,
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
        self.assertEqual(self.images_in_tree(), ["sf_image.bin"])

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
        self.assertConsole(out, console("dump.log", "sf_image.bin", FULL))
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

    def test_ctrl_z_in_the_log_is_text_like_any_other(self):
        log, image = values_log(65536)
        self.put("dump.log", log.replace(b"\r\n", b"\r\n\x1a", 7))
        self.assertConsole(self.run_program("dump.log"), console("dump.log", "sf_image.bin", FULL))
        self.assertEqual(self.read("sf_image.bin"), image)

    def test_image_goes_beside_the_log(self):
        # The program runs in work/; an older image stands in each folder around the logs, and
        # only the one beside the log may change.
        for folder in ["", "work", "work/logs", "work/logs/a"]:
            self.put(os.path.join(folder, "sf_image.bin"), OLDER_IMAGE)
        self.put("work/logs/a/dump.log", b"=5A\r\n")
        self.put("work/dump.log", b"=7E\r\n")
        # A log whose full path is beyond the 260 characters of MAX_PATH on Windows.
        deep = "/".join(["d%02d-%s" % (i, "x" * 40) for i in range(7)])
        self.put("work/" + deep + "/dump.log", b"=D3\r\n")
        self.assertGreater(len(native_path(self.at("work", deep, "dump.log"))), 260)
        cases = [
            # log path as typed, image path printed, folder where the image lands, its byte
            (native_path(self.at("work", "logs", "a", "dump.log")),
             native_path(self.at("work", "logs", "a", "sf_image.bin")), "work/logs/a", b"\x5a"),
            (SEP.join(["logs", "a", "dump.log"]), SEP.join(["logs", "a", "sf_image.bin"]),
             "work/logs/a", b"\x5a"),
            ("dump.log", "sf_image.bin", "work", b"\x7e"),
            (native_path(self.at("work", deep, "dump.log")),
             native_path(self.at("work", deep, "sf_image.bin")), "work/" + deep, b"\xd3"),
            (SEP.join([deep, "dump.log"]), SEP.join([deep, "sf_image.bin"]), "work/" + deep,
             b"\xd3"),
        ]
        if WINDOWS:
            # Windows separates folders with "/" as with "\", also mixed; a drive and a name
            # alone mean that drive's current folder.
            cases += [
                ("logs/a/dump.log", "logs/a\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("logs\\a/dump.log", "logs\\a\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("Z:" + self.at("work", "logs", "a", "dump.log"),
                 "Z:" + self.at("work", "logs", "a") + "\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("Z:logs\\a\\dump.log", "Z:logs\\a\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("Z:dump.log", "Z:sf_image.bin", "work", b"\x7e"),
            ]
        else:
            # A backslash is an ordinary character of a POSIX file name.
            self.put("work/a\\b.log", b"=A5\r\n")
            cases += [("a\\b.log", "sf_image.bin", "work", b"\xa5")]
        for log_path, image_path, folder, image in cases:
            with self.subTest(log_path=log_path):
                out = self.run_program(log_path, cwd=self.at("work"))
                self.assertConsole(out, console(log_path, image_path, ONE_BYTE))
                beside = os.path.join(folder, "sf_image.bin")
                self.assertEqual(self.read(beside), image)
                for older in ["sf_image.bin", "work/sf_image.bin", "work/logs/sf_image.bin",
                              "work/logs/a/sf_image.bin"]:
                    if older != beside:
                        self.assertEqual(self.read(older), OLDER_IMAGE, older)
                self.put(beside, OLDER_IMAGE)
        expected = sorted(["sf_image.bin", "work/sf_image.bin", "work/logs/sf_image.bin",
                           "work/logs/a/sf_image.bin", "work/%s/sf_image.bin" % deep])
        self.assertEqual(self.images_in_tree(), expected)

    @unittest.skipUnless(WINDOWS, "a drive's own current folder is a Windows matter")
    def test_drive_relative_log_while_another_drive_is_current(self):
        # cmd remembers Z:'s current folder (this one) when it moves to C:.
        self.put("dump.log", b"=7E\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        program = native_path(PROGRAM)
        run = subprocess.run([*EMULATOR, "cmd", "/c", "C: && cd \\ && %s Z:dump.log" % program],
                             cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"Writing to file:\r\nZ:sf_image.bin\r\n", run.stdout)
        self.assertIn(ONE_BYTE.replace(b"\n", b"\r\n"), run.stdout)
        self.assertEqual(self.read("sf_image.bin"), b"\x7e")

    def test_names_in_any_language(self):
        """Folders and logs named in other scripts: the right log is converted, the image lands
        beside it and nowhere else, and the path reads back as UTF-8."""
        names = [
            # folder, log name; each log holds one value of its own
            ("Дамп", "Дамп.log"),
            ("表", "ソフト.log"),  # in Shift JIS, the second byte of each is "\"
            ("数据", "功能.log"),  # "功" ends in "\" in Big5
            ("運行", "誠.log"),  # in GBK (code page 936) the second byte of each is "\"
            ("Dữ liệu", "Ổ đĩa.log"),  # precomposed Vietnamese
            ("💾", "💾 dump.log"),
            ("Prüfung", "dumpé.log"),
        ]
        for locale in NAME_LOCALES:
            for number, (folder, name) in enumerate(names):
                with self.subTest(locale=locale, folder=folder):
                    self.fresh_folder()
                    self.put(os.path.join(folder, name), b"=%02X\r\n" % number)
                    # a neighbour whose name a best-fit mapping could take for this one's
                    self.put(os.path.join(folder, "dumpe.log"), b"=EE\r\n")
                    self.put("sf_image.bin", OLDER_IMAGE)
                    log_path = SEP.join([folder, name])
                    out = self.run_program(log_path, env=dict(os.environ, LC_ALL=locale))
                    self.assertConsole(
                        out, console(log_path, SEP.join([folder, "sf_image.bin"]), ONE_BYTE))
                    self.assertEqual(self.read(os.path.join(folder, "sf_image.bin")),
                                     bytes([number]))
                    self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
                    self.assertEqual(self.images_in_tree(),
                                     sorted(["sf_image.bin", folder + "/sf_image.bin"]))

    @unittest.skipUnless(WINDOWS, "UTF-16 arguments are a Windows matter")
    def test_argument_with_a_lone_surrogate_opens_nothing(self):
        # A name that UTF-8 cannot spell: shown with U+FFFD in its place, and never taken for
        # another file (here the log beside it with U+FFFD in its name).
        self.put("dump\ufffd.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        run = subprocess.run([*EMULATOR, RUN_WIDE_PROGRAM, native_path(PROGRAM), "dump%D800.log"],
                             cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertConsole(run.stdout,
                           console("dump\ufffd.log", "sf_image.bin", UNABLE_TO_OPEN_INPUT))
        self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump\ufffd.log", "sf_image.bin"])

    def test_failures_to_open(self):
        def missing(_):
            pass

        def empty_path(_):
            pass

        def folder(test):
            os.mkdir(test.at("dump.log"))

        def image_is_a_folder(test):
            test.put("dump.log", b"=12\r\n")
            os.mkdir(test.at("sf_image.bin"))

        cases = [
            (missing, "dump.log", UNABLE_TO_OPEN_INPUT),
            (empty_path, "", UNABLE_TO_OPEN_INPUT),
            (folder, "dump.log", UNABLE_TO_OPEN_INPUT),
            (image_is_a_folder, "dump.log", UNABLE_TO_OPEN_OUTPUT),
        ]
        for arrange, log_path, outcome in cases:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                arrange(self)
                before = sorted(os.listdir(self.dir))
                out = self.run_program(log_path)
                self.assertConsole(out, console(log_path, "sf_image.bin", outcome))
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_logs_that_are_no_files_are_refused_at_once(self):
        if WINDOWS:
            self.put("aux.log", b"=12\r\n")
            logs = [("NUL", "sf_image.bin"), ("nul.log", "sf_image.bin"), ("CON", "sf_image.bin"),
                    ("COM1", "sf_image.bin"), ("aux.log", "sf_image.bin")]
        else:
            os.mkfifo(self.at("fifo"))
            os.mkfifo(self.at("fifo without a writer"))
            listener = socket.socket(socket.AF_UNIX)
            self.addCleanup(listener.close)
            listener.bind(self.at("socket"))
            logs = [("/dev/zero", "/dev/sf_image.bin"), ("fifo", "sf_image.bin"),
                    ("fifo without a writer", "sf_image.bin"), ("socket", "sf_image.bin")]
        for log_path, image_path in logs:
            with self.subTest(log=log_path):
                self.put("sf_image.bin", OLDER_IMAGE)
                writer = None
                if log_path == "fifo":
                    # a writer that never ends: reading would never end either
                    writer = subprocess.Popen(["sh", "-c", "exec yes =12 > fifo"], cwd=self.dir)
                    self.addCleanup(writer.kill)
                out = self.run_program(log_path, timeout=20)
                if writer:
                    writer.kill()
                    writer.wait()
                self.assertConsole(out, console(log_path, image_path, UNABLE_TO_OPEN_INPUT))
                self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        self.assertFalse(os.path.exists("/dev/sf_image.bin"))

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

    def test_linked_image_is_replaced_and_what_it_reached_is_kept(self):
        self.put("dump.log", b"=5A\r\n")
        self.put("other", OLDER_IMAGE)
        for link in [os.symlink, os.link]:
            with self.subTest(link=link.__name__):
                if os.path.lexists(self.at("sf_image.bin")):
                    os.remove(self.at("sf_image.bin"))
                link(self.at("other"), self.at("sf_image.bin"))
                self.assertConsole(self.run_program("dump.log"),
                                   console("dump.log", "sf_image.bin", ONE_BYTE))
                self.assertFalse(os.path.islink(self.at("sf_image.bin")))
                self.assertEqual(self.read("sf_image.bin"), b"\x5a")
                self.assertEqual(self.read("other"), OLDER_IMAGE)

    @unittest.skipIf(WINDOWS, "access rights of this kind are POSIX ones")
    def test_image_this_user_may_not_replace(self):
        """Found before any work: "unable to open output file", and everything unchanged."""
        def image_not_writable(test):
            test.put("sf_image.bin", OLDER_IMAGE)
            os.chmod(test.at("sf_image.bin"), 0o444)

        def folder_not_writable(test):
            test.put("sf_image.bin", OLDER_IMAGE)
            os.chmod(test.dir, 0o555)

        for arrange in [image_not_writable, folder_not_writable]:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                self.put("dump.log", b"=12\r\n")
                os.chmod(self.dir, 0o777)
                arrange(self)
                self.addCleanup(os.chmod, self.dir, 0o700)
                out = self.run_program("dump.log", preexec_fn=run_as_nobody if IS_ROOT else None)
                self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_OPEN_OUTPUT))
                self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
                self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])

    @unittest.skipUnless(WINDOWS, "a read-only attribute and sharing are Windows matters")
    def test_image_held_or_read_only_keeps_the_older_image(self):
        self.put("dump.log", b"=12\r\n")
        with self.subTest(case="read-only"):
            self.put("sf_image.bin", OLDER_IMAGE)
            subprocess.run([*EMULATOR, "cmd", "/c", "attrib +r sf_image.bin"], cwd=self.dir,
                           check=True, capture_output=True)
            out = self.run_program("dump.log")
            subprocess.run([*EMULATOR, "cmd", "/c", "attrib -r sf_image.bin"], cwd=self.dir,
                           check=True, capture_output=True)
            self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_OPEN_OUTPUT))
            self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        with self.subTest(case="held open without delete sharing"):
            holder = subprocess.Popen([*EMULATOR, HOLD_OPEN_PROGRAM, "sf_image.bin"],
                                      cwd=self.dir, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.addCleanup(holder.kill)
            self.assertEqual(holder.stdout.readline().strip(), b"holding")
            out = self.run_program("dump.log")
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
            self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_WRITE))
            self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])

    def test_short_memory(self):
        self.put("dump.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        cases = [
            # which allocation fails, and what the run then prints
            ("1", BANNER + NO_MEMORY + b"\n" + PROMPT),  # the directory string
            ("2", BANNER + NO_MEMORY + b"\n" + PROMPT),  # the image path
            ("3", console("dump.log", "sf_image.bin", NO_MEMORY)),  # the conversion's buffers
            ("4", console("dump.log", "sf_image.bin", NO_MEMORY)),  # the name written aside
        ]
        for failing, expected in cases:
            with self.subTest(failing_allocation=failing):
                out = self.run_program("dump.log", program=SHORT_MEMORY_PROGRAM,
                                       env=dict(os.environ, HALVEK_FAIL_ALLOCATION=failing))
                self.assertConsole(out, expected)
                self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])
                self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        # The same build converts as usual when memory is there.
        self.assertIn(OK, self.run_program("dump.log", program=SHORT_MEMORY_PROGRAM))

    def test_closed_standard_output_loses_text_not_the_image(self):
        log, image = values_log(65536)
        self.put("dump.log", log)
        reader, writer = os.pipe()
        os.close(reader)
        run = subprocess.run([*EMULATOR, PROGRAM, "dump.log"], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE,
                             timeout=120)
        os.close(writer)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("sf_image.bin"), image)

    @unittest.skipIf(WINDOWS, "the stack limit of a POSIX process")
    def test_small_stack_converts(self):
        log, image = values_log(65536)
        self.put("dump.log", log)

        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (96 * 1024, 96 * 1024))

        self.assertConsole(self.run_program("dump.log", preexec_fn=small_stack),
                           console("dump.log", "sf_image.bin", FULL))
        self.assertEqual(self.read("sf_image.bin"), image)


class WriteAside(Case):
    """The image is only ever a whole image from one log: it is written aside and put in place
    at the end, so that neither a failure nor a second run leaves a part under its name."""

    # A log that takes a while to read, though it is small on the disk: the values of a 1 MiB
    # image, then a hole of this many bytes. A hole reads as NUL characters, which a log may hold
    # outside values like any other text, and takes no room.
    LONG_LOG_HOLE = 512 << 20
    LONG_IMAGE_CONSOLE = (OK + b"\nOutput file size: 1048576 (0x100000) bytes (1024 KiB).\n" +
                          INCOMPLETE)

    def put_long_log(self, name):
        """A log whose run can be caught part-way; returns its image."""
        log, image = long_log(1 << 20)
        self.put(name, log)
        os.truncate(self.at(name), len(log) + self.LONG_LOG_HOLE)
        return image

    def start(self, *args, **kwargs):
        program = subprocess.Popen([*EMULATOR, PROGRAM, *args], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self.addCleanup(program.kill)
        return program

    def written_aside(self):
        return [name for name in os.listdir(self.dir) if name.startswith("sf_image.bin.")]

    def wait_until_writing_aside(self, program):
        while not self.written_aside():
            self.assertIsNone(program.poll(), "the run ended before it could be caught part-way")
            time.sleep(0.001)

    def test_two_runs_at_once_leave_one_whole_image(self):
        # The second run starts and ends while the first is held part-way; the first then ends
        # last, and its image is the one in place.
        long_image = self.put_long_log("long.log")
        short_log, short_image = values_log(65536)
        self.put("short.log", short_log)
        first = self.start("long.log")
        self.wait_until_writing_aside(first)
        first.send_signal(signal.SIGSTOP)
        self.addCleanup(first.send_signal, signal.SIGCONT)
        self.assertIsNone(first.poll())
        self.assertNotEqual(self.written_aside(), [], "the first run was not held part-way")
        second = self.start("short.log")
        self.assertConsole(second.communicate(timeout=120)[0],
                           console("short.log", "sf_image.bin", FULL))
        self.assertEqual(self.read("sf_image.bin"), short_image)
        first.send_signal(signal.SIGCONT)
        self.assertConsole(first.communicate(timeout=120)[0],
                           console("long.log", "sf_image.bin", self.LONG_IMAGE_CONSOLE))
        self.assertEqual(self.read("sf_image.bin"), long_image)
        self.assertEqual(self.images_in_tree(), ["sf_image.bin"])

    def test_failures_part_way_keep_the_older_image(self):

        def read_failure(test):
            # A log that opens like a file, but reading its first page fails: the memory of
            # this process, seen at an address that is not mapped.
            test.put("dump.log", b"")
            subprocess.run(["mount", "--bind", "/proc/%d/mem" % os.getpid(), test.at("dump.log")],
                           check=True)
            test.addCleanup(subprocess.run, ["umount", test.at("dump.log")])
            return "dump.log", "sf_image.bin", "", {}

        def full_filesystem(test):
            os.mkdir(test.at("small"))
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs", test.at("small")],
                           check=True)
            test.addCleanup(subprocess.run, ["umount", test.at("small")])
            test.put("small/sf_image.bin", OLDER_IMAGE)
            test.put("small/dump.log", values_log(70000)[0])
            return "small" + SEP + "dump.log", "small" + SEP + "sf_image.bin", "small", {}

        def file_size_limit(test):
            test.put("dump.log", values_log(65536)[0])

            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (30000, 30000))

            return "dump.log", "sf_image.bin", "", {"preexec_fn": limit}

        outcomes = {read_failure: b"ERROR: unable to read input file!\n"}
        # Mounting needs root.
        cases = [read_failure, full_filesystem] if IS_ROOT else []
        if not WINDOWS:
            cases.append(file_size_limit)
        for arrange in cases:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                self.put("sf_image.bin", OLDER_IMAGE)
                log_path, image_path, folder, options = arrange(self)
                out = self.run_program(log_path, **options)
                self.assertConsole(
                    out, console(log_path, image_path, outcomes.get(arrange, UNABLE_TO_WRITE)))
                image = os.path.join(folder, "sf_image.bin")
                self.assertEqual(self.read(image), OLDER_IMAGE)
                self.assertEqual(self.images_in_tree(), sorted({"sf_image.bin", image}))

    def test_kill_part_way_keeps_the_older_image(self):
        self.put_long_log("long.log")
        self.put("sf_image.bin", OLDER_IMAGE)
        program = self.start("long.log")
        self.wait_until_writing_aside(program)
        program.send_signal(signal.SIGKILL)
        program.communicate(timeout=30)
        self.assertEqual(program.returncode, -signal.SIGKILL)
        self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        # What was written aside may stay behind, but never under the image's own name.
        for name in self.images_in_tree():
            self.assertTrue(name == "sf_image.bin" or name.startswith("sf_image.bin."), name)


def lines_before(log, position):
    """The number of lines that end in `log` before `position`: LF, CR LF and CR alone each
    end one."""
    head = log[:position]
    return head.count(b"\r") + head.count(b"\n") - head.count(b"\r\n")


def marks_in(log):
    return [m.start() for m in re.finditer(b"=", log)]


BLANK = b"WARNING: Every byte of the image is %02X: the flash looks blank or unread.\n"
ONE_DAMAGED = b"WARNING: 1 damaged value in the log, on line %d.\n"
DAMAGED = b"WARNING: %d damaged values in the log, the first on line %d.\n"
FULL_SIZE = b"\nOutput file size: 65536 (0x10000) bytes (64 KiB).\n"


def trust_cases():
    """Logs that convert, but into images that cannot be trusted as they are: (what, log, the
    image, what the run prints after "OK: Conversion ended fine.")."""
    clean_log, clean_image = values_log(65536)
    marks = marks_in(clean_log)
    # The serial line damaged three values: a G for the low digit of value 1000, the low digit
    # of value 2000 lost, a stray mark before value 3000. Each of the first two keeps only its
    # high digit; the stray mark opens a value that the next mark drops.
    serial = bytearray(clean_log)
    serial[marks[3000]:marks[3000]] = b"="
    del serial[marks[2000] + 2]
    serial[marks[1000] + 2] = ord("G")
    serial = bytes(serial)
    serial_image = bytearray(clean_image)
    serial_image[1000] &= 0xF0
    serial_image[2000] &= 0xF0
    # A flash read as zeros, with one value damaged into a zero as well.
    zeros = bytearray(make_log.log_text(bytes(65536)))
    zeros[marks_in(bytes(zeros))[777] + 1] = ord("x")
    zeros = bytes(zeros)
    # A log in small letters: every digit a to f counts as 0.
    small = clean_log.lower()
    small_image = bytes((b >> 4 if b >> 4 < 10 else 0) * 16 + (b & 15 if b & 15 < 10 else 0)
                        for b in clean_image)
    small_damaged = [at for at in marks_in(small) if not small[at + 1:at + 3].isdigit()]
    return [
        ("a flash of FF", make_log.log_text(b"\xff" * 65536), b"\xff" * 65536,
         FULL_SIZE + BLANK % 0xFF),
        ("a flash of 00", make_log.log_text(bytes(65536)), bytes(65536), FULL_SIZE + BLANK % 0),
        ("1024 alike bytes are only a small image", make_log.log_text(b"\xff" * 1024),
         b"\xff" * 1024, b"\nOutput file size: 1024 (0x400) bytes .\n" + INCOMPLETE),
        ("1025 alike bytes", make_log.log_text(bytes(1025)), bytes(1025),
         b"\nOutput file size: 1025 (0x401) bytes (1 KiB).\n" + INCOMPLETE + BLANK % 0),
        ("damage on the serial line", serial, bytes(serial_image),
         FULL_SIZE + DAMAGED % (3, lines_before(serial, marks[1000]) + 1)),
        ("blank, and one value damaged", zeros, bytes(65536),
         FULL_SIZE + BLANK % 0 + ONE_DAMAGED % (lines_before(zeros, marks_in(zeros)[777]) + 1)),
        ("a log in small letters", small, small_image,
         FULL_SIZE + DAMAGED % (len(small_damaged), lines_before(small, small_damaged[0]) + 1)),
    ]


class Trust(Case):
    """A conversion that went fine says when its image cannot be trusted as it is; the bytes are
    those of the log all the same."""

    def test_doubtful_images_are_reported(self):
        for what, log, image, report in trust_cases():
            with self.subTest(case=what):
                self.put("dump.log", log)
                out = self.run_program("dump.log")
                self.assertConsole(out, console("dump.log", "sf_image.bin", OK + report))
                self.assertEqual(self.read("sf_image.bin"), image)

    def test_a_failed_conversion_reports_nothing_more(self):
        self.put("dump.log", b"=3f=a0\r\n=FF=FF\r\n")  # damaged values, which go unreported
        os.mkdir(self.at("sf_image.bin"))
        self.assertConsole(self.run_program("dump.log"),
                           console("dump.log", "sf_image.bin", UNABLE_TO_OPEN_OUTPUT))


class EveryDecodingPath(Case):
    """The whole program by each decoding path that this processor runs, through a test build
    that takes the path it is told."""

    def test_each_path_gives_the_same_run(self):
        listed = subprocess.run([*EMULATOR, DECODE_PATHS_PROGRAM], capture_output=True,
                                check=True, timeout=120).stdout.split()
        self.assertIn(b"plain", listed)
        if os.uname().machine in ("x86_64", "i686"):
            self.assertIn(b"SSE2", listed)  # every x86-64 processor has it
        with open(os.path.join(ROOT, "examples", "dump.log"), "rb") as f:
            sample = f.read()
        cases = [("the bundled sample", sample, make_log.image_bytes(65536), FULL)]
        cases += [(what, log, image, OK + report) for what, log, image, report in trust_cases()]
        ran = []
        for path in listed:
            for what, log, image, expected in cases:
                with self.subTest(path=path, case=what):
                    self.put("dump.log", log)
                    run = subprocess.run([*EMULATOR, FORCED_PATH_PROGRAM, "dump.log"],
                                         cwd=self.dir, stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=120,
                                         env=dict(os.environ, HALVEK_DECODE_PATH=path.decode()))
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr.strip(), b"decoding by " + path)
                    self.assertConsole(run.stdout, console("dump.log", "sf_image.bin", expected))
                    self.assertEqual(self.read("sf_image.bin"), image)
            ran.append(path)
        print("decoding paths run:", b" ".join(ran).decode(), file=sys.stderr)
        self.assertEqual(ran, listed)


@unittest.skipIf(WINDOWS, "POSIX signals; the Windows console events are tested in a fake")
class Interrupted(Case):
    """A signal that ends the run during the conversion removes the file written aside, and the
    run then ends by that same signal; the older image stays as it was."""

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="halvek-long-")
        with open(os.path.join(cls.shared, "long.log"), "wb") as f:
            f.write(long_log(32 << 20)[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)

    def test_ending_signal_removes_the_file_aside(self):
        cases = [
            # the signal, and whether the run was started with it ignored (as nohup does)
            (signal.SIGINT, False),
            (signal.SIGTERM, False),
            (signal.SIGHUP, False),
            (signal.SIGQUIT, False),  # one that dumps core
            (signal.SIGUSR1, False),
            (signal.SIGRTMIN + 2, False),
            (signal.SIGHUP, True),  # ignored stays ignored: the run goes to its end
        ]
        for number, ignored in cases:
            with self.subTest(signal=signal.Signals(number).name if number < signal.SIGRTMIN
                              else "SIGRTMIN+%d" % (number - signal.SIGRTMIN), ignored=ignored):
                self.fresh_folder()
                os.link(os.path.join(self.shared, "long.log"), self.at("long.log"))
                self.put("sf_image.bin", OLDER_IMAGE)

                def set_up(ignored=ignored):
                    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                    if ignored:
                        signal.signal(signal.SIGHUP, signal.SIG_IGN)

                program = subprocess.Popen([PROGRAM, "long.log"], cwd=self.dir,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, preexec_fn=set_up)
                self.addCleanup(program.kill)
                while not any(name.startswith("sf_image.bin.") for name in os.listdir(self.dir)):
                    self.assertIsNone(program.poll(), "the run ended before the signal")
                    time.sleep(0.001)
                program.send_signal(number)
                out, err = program.communicate(timeout=60)
                self.assertEqual(err, b"")
                self.assertEqual(self.images_in_tree(), ["sf_image.bin"])
                if ignored:
                    self.assertEqual(program.returncode, 0)
                    self.assertIn(OK, out)
                    self.assertEqual(os.path.getsize(self.at("sf_image.bin")), 32 << 20)
                else:
                    self.assertEqual(program.returncode, -number)
                    self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)


@unittest.skipIf(WINDOWS or not IS_ROOT, "another user's image in a sticky folder; root "
                 "makes the users")
class StickyFolder(Case):
    """In a folder with the sticky bit, as /tmp or a shared bench folder, only the owner of an
    image may rename over it. Another user who may write it gets it copied over in place."""

    def test_image_that_may_be_written_but_not_replaced_is_copied_over(self):
        os.chmod(self.dir, 0o755)
        self.addCleanup(os.chmod, self.dir, 0o700)
        os.mkdir(self.at("shared"))
        os.chmod(self.at("shared"), 0o1777)
        nobody = pwd.getpwnam("nobody")
        cases = [
            # the older image's owner, and whether the run must copy over it in place
            (0, True),
            (nobody.pw_uid, False),
        ]
        for owner, in_place in cases:
            with self.subTest(owner=owner):
                self.put("shared/dump.log", b"=5A\r\n")
                self.put("shared/sf_image.bin", OLDER_IMAGE)
                os.chmod(self.at("shared", "sf_image.bin"), 0o666)
                os.chown(self.at("shared", "sf_image.bin"), owner, owner)
                before = os.stat(self.at("shared", "sf_image.bin"))
                out = self.run_program("dump.log", cwd=self.at("shared"),
                                       preexec_fn=run_as_nobody)
                self.assertConsole(out, console("dump.log", "sf_image.bin", ONE_BYTE))
                self.assertEqual(self.read("shared/sf_image.bin"), b"\x5a")
                after = os.stat(self.at("shared", "sf_image.bin"))
                self.assertEqual(after.st_ino == before.st_ino, in_place)
                self.assertEqual(after.st_uid, owner)
                self.assertEqual(sorted(os.listdir(self.at("shared"))),
                                 ["dump.log", "sf_image.bin"])
                os.remove(self.at("shared", "sf_image.bin"))

    def test_what_another_user_finds_before_any_work(self):
        """A folder that this user may write but not list takes the image; another user's
        link in a sticky folder, which only its owner may replace, is refused at once."""
        os.chmod(self.dir, 0o755)
        self.addCleanup(os.chmod, self.dir, 0o700)

        def unlisted_folder(test):
            os.chmod(test.at("work"), 0o733)
            return ONE_BYTE, b"\x5a"

        def others_link_in_sticky_folder(test):
            os.chmod(test.at("work"), 0o1777)
            test.put("target", OLDER_IMAGE)
            os.chmod(test.at("target"), 0o666)
            os.symlink(test.at("target"), test.at("work", "sf_image.bin"))
            return UNABLE_TO_OPEN_OUTPUT, OLDER_IMAGE

        for arrange in [unlisted_folder, others_link_in_sticky_folder]:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                os.chmod(self.dir, 0o755)
                self.put("work/dump.log", b"=5A\r\n")
                outcome, image = arrange(self)
                out = self.run_program("dump.log", cwd=self.at("work"), preexec_fn=run_as_nobody)
                self.assertConsole(out, console("dump.log", "sf_image.bin", outcome))
                self.assertEqual(self.read("work/sf_image.bin"), image)
                os.chmod(self.at("work"), 0o755)
                self.assertEqual(sorted(os.listdir(self.at("work"))), ["dump.log", "sf_image.bin"])

    def test_copy_in_place_on_a_full_disk_keeps_the_older_image(self):
        os.chmod(self.dir, 0o755)
        self.addCleanup(os.chmod, self.dir, 0o700)
        os.mkdir(self.at("small"))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=1777", "tmpfs",
                        self.at("small")], check=True)
        self.addCleanup(subprocess.run, ["umount", self.at("small")])
        self.put("small/sf_image.bin", OLDER_IMAGE)
        os.chmod(self.at("small", "sf_image.bin"), 0o666)
        # 11 pages of log, 3 of image aside, 1 of older image: no room for 2 more
        log, _ = values_log(11000)
        self.put("small/dump.log", log)
        os.chown(self.at("small", "dump.log"), pwd.getpwnam("nobody").pw_uid, -1)
        out = self.run_program("dump.log", cwd=self.at("small"), preexec_fn=run_as_nobody)
        self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_WRITE))
        self.assertEqual(self.read("small/sf_image.bin"), OLDER_IMAGE)
        self.assertEqual(sorted(os.listdir(self.at("small"))), ["dump.log", "sf_image.bin"])


@unittest.skipUnless(WINDOWS, "the \\\\?\\ form and sharing are Windows matters")
class WindowsPaths(Case):
    """What Windows users type and what other programs on their desks do."""

    def test_path_typed_in_full_is_used_as_typed(self):
        # "x." and "x" are two folders. A path in the \\?\ form reaches the first, at any
        # length; the system itself drops the trailing dot of a \\.\ path, and then the log
        # and the image are both taken from "x".
        cases = [
            # the typed log path's least length, its prefix, the folder of the log read
            (0, "\\\\?\\", "x."),
            (252, "\\\\?\\", "x."),
            (300, "\\\\?\\", "x."),
            (0, "\\\\.\\", "x"),
            (300, "\\\\.\\", "x"),
        ]
        values = {"x": "11", "x.": "22"}
        for length, prefix, reached in cases:
            with self.subTest(length=length, prefix=prefix):
                self.fresh_folder()
                deep = ""
                while len(prefix + native_path(self.at(deep, "x.", "d.log"))) < length:
                    deep = os.path.join(deep, "d" * 40)
                for folder, value in values.items():
                    self.put(os.path.join(deep, folder, "d.log"), b"=" + value.encode() + b"\r\n")
                    self.put(os.path.join(deep, folder, "sf_image.bin"), OLDER_IMAGE)
                typed = prefix + native_path(self.at(deep, "x."))
                out = self.run_program(typed + "\\d.log")
                self.assertConsole(
                    out, console(typed + "\\d.log", typed + "\\sf_image.bin", ONE_BYTE))
                for folder, value in values.items():
                    self.assertEqual(self.read(os.path.join(deep, folder, "sf_image.bin")),
                                     bytes.fromhex(value) if folder == reached else OLDER_IMAGE,
                                     folder)
                self.assertEqual(self.images_in_tree(),
                                 sorted(os.path.join(deep, folder, "sf_image.bin")
                                        for folder in values))

    def test_image_held_for_a_moment_is_replaced_once_free(self):
        # A virus scanner or a second run holds the image without sharing its deletion, and
        # lets go while the run is putting its image in place.
        self.put("dump.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        holder = subprocess.Popen([*EMULATOR, HOLD_OPEN_PROGRAM, "sf_image.bin"], cwd=self.dir,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b"holding")
        program = subprocess.Popen([*EMULATOR, PROGRAM, "dump.log"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(program.kill)
        while not any(name.startswith("sf_image.bin.") for name in os.listdir(self.dir)):
            self.assertIsNone(program.poll(), "the run ended before it wrote aside")
            time.sleep(0.001)
        # Well within the second that the run keeps trying.
        time.sleep(0.25)
        self.assertIsNone(program.poll(), "the run did not wait for the image to be free")
        holder.stdin.close()
        holder.wait(timeout=30)
        holder.stdout.close()
        out = program.communicate(timeout=60)[0]
        self.assertConsole(out, console("dump.log", "sf_image.bin", ONE_BYTE))
        self.assertEqual(self.read("sf_image.bin"), b"\x12")
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])


def visible(text):
    """What a terminal shows of `text`, less blanks and line ends: Wine draws the Windows
    console on a terminal with cursor escapes in place of blanks."""
    return re.sub(rb"\s", b"", re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text))


class KeyWait(Case):
    """The program on a terminal of its own: the prompt shows, and it waits for one key, but
    only where someone can see the prompt and press a key."""

    # What the shell of the job-control tests shows as its prompt.
    SHELL_PROMPT = b"halvek-shell$ "

    # A session leader, as a terminal started with a program is one, that starts the program as
    # its child and then only waits for it. It writes the program's process id, then its exit
    # status, to the descriptor it is given. With "own group" the program runs as a job that can
    # be stopped: in a process group of its own, in the foreground. With "background" it runs in
    # a group of its own in the background, until a byte on the second descriptor asks the
    # leader to bring it to the foreground and continue it, as `fg` does. With "same group" it
    # runs in the leader's group, which is orphaned, so that the kernel drops the stops of job
    # control.
    SESSION_LEADER = r"""
import os, signal, sys
report, asked, group, program = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
child = os.fork()
if child == 0:
    os.close(report)
    os.close(asked)
    for number in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    if group != "same group":
        os.setpgid(0, 0)
    if group == "own group":
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(program[0], program)
os.write(report, b"%d\n" % child)
if group == "background":
    os.read(asked, 1)
    os.tcsetpgrp(0, child)
    os.killpg(child, signal.SIGCONT)
os.write(report, b"%d\n" % os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
"""

    def setUp(self):
        super().setUp()
        self.put("dump.log", b"=12\r\n")
        self.expected = console("dump.log", "sf_image.bin", ONE_BYTE)

    def read_until(self, master, done, seconds=30):
        seen = b""
        deadline = time.monotonic() + seconds
        while not done(seen) and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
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

    def terminal(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        return master, slave

    def take_terminal(self, slave):
        """What makes a new session's leader take `slave` as its controlling terminal."""
        return lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    def start(self, slave, args=("dump.log",), stdin=None, stdout=None, env=None):
        """Starts the program as the leader of a session of its own on `slave`."""
        # Standard error goes to a file: Wine's helpers may hold a pipe open after the
        # program has ended.
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        program = subprocess.Popen([*EMULATOR, PROGRAM, *args], cwd=self.dir,
                                   stdin=slave if stdin is None else stdin,
                                   stdout=slave if stdout is None else stdout, stderr=errors,
                                   start_new_session=True, preexec_fn=self.take_terminal(slave),
                                   env=env)
        self.addCleanup(program.kill)
        return program, errors

    def start_in_session(self, slave, group):
        """Starts the program under a session leader on `slave` (see SESSION_LEADER); returns
        the leader, the program's process id, a file that gives its exit status, and the
        descriptor that asks for the foreground."""
        reader, writer = os.pipe()
        asked, ask = os.pipe()
        self.addCleanup(os.close, ask)
        leader = subprocess.Popen([sys.executable, "-c", self.SESSION_LEADER, str(writer),
                                   str(asked), group, PROGRAM, "dump.log"], cwd=self.dir,
                                  stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                  start_new_session=True, preexec_fn=self.take_terminal(slave),
                                  pass_fds=[writer, asked])
        os.close(writer)
        os.close(asked)
        self.addCleanup(leader.wait)
        self.addCleanup(leader.kill)
        report = os.fdopen(reader, "rb")
        self.addCleanup(report.close)
        pid = int(report.readline())
        self.addCleanup(self.kill_if_there, pid)
        return leader, pid, report, ask

    def start_shell(self, master, slave):
        """An interactive bash with job control on `slave`, at its prompt; without line editing,
        so that the terminal keeps one set of settings while the shell reads."""
        shell = subprocess.Popen(["bash", "--norc", "--noprofile", "--noediting", "-i"],
                                 cwd=self.dir, stdin=slave, stdout=slave, stderr=slave,
                                 start_new_session=True, preexec_fn=self.take_terminal(slave),
                                 env=dict(os.environ, PS1=self.SHELL_PROMPT.decode(),
                                          TERM="dumb", HISTFILE="/dev/null"))
        self.addCleanup(shell.wait)
        self.addCleanup(shell.kill)
        seen = self.read_until(master, lambda seen: self.SHELL_PROMPT in seen)
        self.assertIn(self.SHELL_PROMPT, seen)
        return shell

    def type_in_shell(self, master, line):
        """Types `line` at the shell's prompt; returns what the terminal shows up to the next
        prompt."""
        os.write(master, line + b"\n")
        seen = self.read_until(master, lambda seen: self.SHELL_PROMPT in seen, seconds=15)
        self.assertIn(self.SHELL_PROMPT, seen)
        return seen

    def child_of(self, pid):
        """The process that `pid` has started, once there is one."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
            if children:
                child = int(children[0])
                self.addCleanup(self.kill_if_there, child)
                return child
            time.sleep(0.02)
        self.fail("no child")

    def kill_if_there(self, pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def state(self, pid):
        """The process's state: "S" while it waits, "T" while it is stopped, "Z" once it has
        ended, None once its parent has taken its status."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return None

    def wait_for_state(self, pid, states):
        deadline = time.monotonic() + 10
        while self.state(pid) not in states and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn(self.state(pid), states)

    def wait_for_prompt(self, master, slave, program):
        seen = self.read_until(master, lambda text: visible(text).endswith(visible(PROMPT)))
        self.assertTrue(visible(seen).endswith(visible(PROMPT)), seen)
        if not WINDOWS:
            self.wait_for_raw_mode(slave)
        time.sleep(0.5)
        self.assertIsNone(program.poll(), "it did not wait for a key")
        return seen

    def wait_for_raw_mode(self, slave, raw=True):
        """Waits until the terminal is set for the key wait (line editing, echo and signal keys
        off), or back from it."""
        bits = termios.ICANON | termios.ECHO | termios.ISIG
        deadline = time.monotonic() + 10
        while (termios.tcgetattr(slave)[3] & bits == 0) != raw and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(termios.tcgetattr(slave)[3] & bits == 0, raw)

    def test_one_key_without_enter_ends_it(self):
        # On POSIX, Ctrl-C is a key like any other here: it must end the wait, not kill the
        # program; and an arrow key, three bytes, is one key that leaves nothing behind.
        for key in [b"x"] if WINDOWS else [b"x", b"\x03", b"\x13", b"\x1b[A"]:
            with self.subTest(key=key):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                program, errors = self.start(slave)
                seen = self.wait_for_prompt(master, slave, program)
                os.write(master, key)
                self.assertEqual(program.wait(timeout=30), 0)
                seen += self.read_until(master, lambda _: False, seconds=0.5)
                # Nothing after the prompt: the key was not echoed.
                if WINDOWS:
                    self.assertEqual(visible(seen), visible(self.expected))
                else:
                    self.assertEqual(seen, self.expected.replace(b"\n", b"\r\n"))
                    errors.seek(0)
                    self.assertEqual(errors.read(), b"")
                self.assertEqual(termios.tcgetattr(slave), before)
                if not WINDOWS:
                    self.assertEqual(self.pending_input(slave), b"")

    def test_no_wait_when_input_or_output_is_redirected(self):
        for redirected in ["input from a file", "output to a file"]:
            with self.subTest(redirected=redirected):
                master, slave = self.terminal()
                with tempfile.TemporaryFile() as file:
                    if redirected == "input from a file":
                        program, _ = self.start(slave, stdin=file)
                    else:
                        program, _ = self.start(slave, stdout=file)
                    self.assertEqual(program.wait(timeout=30), 0)
                    if redirected == "output to a file":
                        file.seek(0)
                        self.assertConsole(file.read(), self.expected)

    @unittest.skipIf(WINDOWS, "sessions and controlling terminals are a POSIX matter")
    def test_no_wait_on_the_terminal_of_another_session(self):
        # As `setsid halvek dump.log` typed in a shell: the terminal stays the shell's, which
        # reads what the user types; the program must leave it alone.
        master, slave = self.terminal()
        before = termios.tcgetattr(slave)
        program = subprocess.Popen([PROGRAM, "dump.log"], cwd=self.dir, stdin=slave,
                                   stdout=slave, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(program.kill)
        self.assertEqual(program.wait(timeout=30), 0)
        self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_signals_during_the_wait_leave_the_terminal_as_it_was(self):
        # Every signal that ends the program, also those that no list of the usual ones names.
        for name, number in [("SIGUSR1", signal.SIGUSR1), ("SIGALRM", signal.SIGALRM),
                             ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP),
                             ("SIGSTKFLT", signal.SIGSTKFLT), ("SIGRTMIN", signal.SIGRTMIN),
                             ("SIGRTMIN+5", signal.SIGRTMIN + 5), ("SIGRTMAX", signal.SIGRTMAX)]:
            with self.subTest(signal=name):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                program, _ = self.start(slave)
                self.wait_for_prompt(master, slave, program)
                program.send_signal(number)
                self.assertEqual(program.wait(timeout=30), -number)
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_stopped_during_the_wait_the_terminal_is_the_users(self):
        # A job that can be stopped: it gives the terminal back, and then it either goes on
        # waiting or ends by the signal that a shell's kill sends before its SIGCONT.
        for after_the_stop, status in [(signal.SIGCONT, 0), (signal.SIGTERM, -signal.SIGTERM)]:
            with self.subTest(after_the_stop=after_the_stop.name):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                leader, pid, report, _ = self.start_in_session(slave, "own group")
                self.wait_for_prompt(master, slave, leader)
                os.kill(pid, signal.SIGTSTP)
                self.wait_for_state(pid, ["T"])
                self.assertEqual(termios.tcgetattr(slave), before)
                if after_the_stop != signal.SIGCONT:
                    os.kill(pid, after_the_stop)
                os.kill(pid, signal.SIGCONT)
                if status == 0:
                    self.wait_for_raw_mode(slave)
                    os.write(master, b"x")
                self.assertEqual(int(report.readline()), status)
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_started_in_the_background_it_waits_in_the_foreground(self):
        # Stopped in the background without touching the terminal; brought to the foreground,
        # it waits, and gives back the settings the user has then, not those of its start.
        master, slave = self.terminal()
        before = termios.tcgetattr(slave)
        leader, pid, report, ask = self.start_in_session(slave, "background")
        self.read_until(master, lambda seen: visible(seen).endswith(visible(PROMPT)))
        self.wait_for_state(pid, ["T"])
        self.assertEqual(termios.tcgetattr(slave), before)
        changed = [*before[:6], list(before[6])]
        changed[3] &= ~termios.ECHOCTL
        termios.tcsetattr(slave, termios.TCSANOW, changed)
        os.write(ask, b"f")
        self.wait_for_raw_mode(slave)
        time.sleep(0.5)
        self.assertEqual(self.state(pid), "S", "it did not wait for a key")
        os.write(master, b"x")
        self.assertEqual(int(report.readline()), 0)
        self.assertEqual(termios.tcgetattr(slave), changed)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_a_stop_the_kernel_drops_keeps_the_wait(self):
        # In an orphaned process group the kernel drops the stop of SIGTSTP: there the program
        # goes on waiting for one key, without echo, as before the signal.
        for where in ["leading its own session", "in the group of its session's leader"]:
            with self.subTest(where=where):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                if where == "leading its own session":
                    program, _ = self.start(slave)
                    pid = program.pid
                else:
                    program, pid, report, _ = self.start_in_session(slave, "same group")
                seen = self.wait_for_prompt(master, slave, program)
                os.kill(pid, signal.SIGTSTP)
                time.sleep(0.5)
                self.assertEqual(self.state(pid), "S")
                self.wait_for_raw_mode(slave)
                os.write(master, b"x")
                if where == "leading its own session":
                    self.assertEqual(program.wait(timeout=30), 0)
                else:
                    self.assertEqual(int(report.readline()), 0)
                seen += self.read_until(master, lambda _: False, seconds=0.5)
                self.assertEqual(seen, self.expected.replace(b"\n", b"\r\n"))
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "file status flags are a POSIX matter")
    def test_a_terminal_left_non_blocking_still_waits(self):
        # The flags belong to the terminal's open file, which the shell shares: they stay as
        # they are, during the wait and after it.
        master, slave = self.terminal()
        flags = fcntl.fcntl(slave, fcntl.F_GETFL) | os.O_NONBLOCK
        fcntl.fcntl(slave, fcntl.F_SETFL, flags)
        program, _ = self.start(slave)
        self.wait_for_prompt(master, slave, program)
        self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags)
        os.write(master, b"x")
        self.assertEqual(program.wait(timeout=30), 0)
        self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags)

    @unittest.skipIf(WINDOWS or not shutil.which("bash"), "job control of a POSIX shell")
    def test_jobs_in_a_shell(self):
        """In an interactive bash: the program in the background does not touch the terminal
        and stops until it is in the foreground; a stopped one ends by kill. (After `fg` the
        shell puts its own settings back; the program's own are checked under SESSION_LEADER.)"""
        cases = [
            # how the job is started, what is typed then, and the status the shell reports
            ("in the background", [b"fg"], 0),
            ("in the background", [b"kill %1"], 143),
            ("stopped during the wait", [b"fg"], 0),
            ("stopped during the wait", [b"kill %1"], 143),
            ("stopped during the wait", [b"bg", b"fg"], 0),  # stopped again in the background
            ("stopped by SIGSTOP during the wait", [b"fg"], 0),  # no handler saw that stop
            # a stop that cannot be: it ends without waiting, and without the terminal
            ("in the background, SIGTTIN ignored", [], 0),
        ]
        for started, typed, status in cases:
            with self.subTest(started=started, typed=typed):
                master, slave = self.terminal()
                shell = self.start_shell(master, slave)
                before = termios.tcgetattr(slave)
                command = PROGRAM.encode() + b" dump.log"
                if started == "in the background":
                    self.type_in_shell(master, command + b" &")
                    pid = self.child_of(shell.pid)
                elif started == "in the background, SIGTTIN ignored":
                    self.type_in_shell(master, b"(trap '' TTIN; exec %s) &" % command)
                    pid = self.child_of(shell.pid)
                else:
                    os.write(master, command + b"\n")
                    pid = self.child_of(shell.pid)
                    self.read_until(master, lambda seen: PROMPT in seen)
                    self.wait_for_raw_mode(slave)
                    os.kill(pid, signal.SIGSTOP if "SIGSTOP" in started else signal.SIGTSTP)
                    self.read_until(master, lambda seen: self.SHELL_PROMPT in seen)
                for line in typed:
                    self.wait_for_state(pid, ["T"])
                    self.assertEqual(termios.tcgetattr(slave), before)
                    if line == b"fg":
                        os.write(master, b"fg\n")
                        self.wait_for_raw_mode(slave)
                        time.sleep(0.5)
                        self.assertEqual(self.state(pid), "S", "it did not wait for a key")
                        os.write(master, b"x")
                        self.read_until(master, lambda seen: self.SHELL_PROMPT in seen)
                    else:
                        self.type_in_shell(master, line)
                # The status of a job in the foreground is the shell's $? at once; the shell
                # keeps that of one it killed in the background for `wait`, once it has it.
                self.wait_for_state(pid, [None])
                asked = b"" if typed[-1:] == [b"fg"] else b"wait %d; " % pid
                self.assertIn(b"status=%d" % status,
                              self.type_in_shell(master, asked + b'echo "status=$?"'))
                self.assertIsNone(self.state(pid))
                self.assertEqual(termios.tcgetattr(slave), before)

    def test_paths_in_other_scripts_show_as_typed(self):
        for folder, name in [("Дамп", "дамп.log"), ("表", "ソフト.log")]:
            with self.subTest(folder=folder):
                self.put(os.path.join(folder, name), b"=12\r\n")
                log_path = SEP.join([folder, name])
                master, slave = self.terminal()
                program, _ = self.start(slave, args=[log_path],
                                        env=dict(os.environ, LC_ALL="C.UTF-8"))
                seen = self.wait_for_prompt(master, slave, program)
                os.write(master, b"x")
                self.assertEqual(program.wait(timeout=30), 0)
                self.assertIn(visible(log_path.encode()), visible(seen))


def main():
    global PROGRAM, SHORT_MEMORY_PROGRAM, HOLD_OPEN_PROGRAM, RUN_WIDE_PROGRAM, EMULATOR
    global FORCED_PATH_PROGRAM, DECODE_PATHS_PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--short-memory-program", required=True)
    parser.add_argument("--forced-path-program", required=True)
    parser.add_argument("--decode-paths-program", required=True)
    parser.add_argument("--hold-open-program", help="holds a file open (Windows)")
    parser.add_argument("--run-wide-program", help="passes a lone surrogate (Windows)")
    parser.add_argument("--windows", action="store_true", help="the program is Halvek.exe")
    parser.add_argument("--emulator", default="", help="what runs it here (wine)")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    SHORT_MEMORY_PROGRAM = os.path.abspath(args.short_memory_program)
    FORCED_PATH_PROGRAM = os.path.abspath(args.forced_path_program)
    DECODE_PATHS_PROGRAM = os.path.abspath(args.decode_paths_program)
    EMULATOR = [args.emulator] if args.emulator else []
    if WINDOWS:
        HOLD_OPEN_PROGRAM = os.path.abspath(args.hold_open_program)
        RUN_WIDE_PROGRAM = os.path.abspath(args.run_wide_program)
        os.environ.update(LC_ALL="C.UTF-8", WINEDEBUG="-all")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
