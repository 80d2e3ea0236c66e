"""What the tests of the whole program share: the programs under test, the console texts, the
logs, and Case, the test in a scratch folder of its own."""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_log  # noqa: E402

# The programs under test and what runs them, set by __main__ from the command line before any
# test runs; the tests read them here at run time.
PROGRAM = None
# The program that the key-wait tests run: PROGRAM, but for a static PROGRAM under qemu-user,
# which needs a stand-in preloaded into it (see tests/CMakeLists.txt), where it is the same
# program linked with the shared C library.
KEY_WAIT_PROGRAM = None
SHORT_MEMORY_PROGRAM = None
FORCED_PATH_PROGRAM = None
DECODE_PATHS_PROGRAM = None
HOLD_OPEN_PROGRAM = None
RUN_WIDE_PROGRAM = None
# The program over the stand-ins of its system calls (tests/support/standin_program.cc); POSIX.
STANDINS_PROGRAM = None
EMULATOR = []
# The processor the programs are built for (CMAKE_SYSTEM_PROCESSOR), which may not be this one.
PROCESSOR = None
# Whether the 32-bit ARM processor that runs the programs has NEON; None when not known.
NEON = None
IS_ROOT = os.geteuid() == 0
# Whether the program is Halvek.exe. Decided when this module is imported, before __main__
# parses the arguments, since the skips of the classes need it.
WINDOWS = "--windows" in sys.argv
# Whether the emulator is qemu-user, some of whose limits the tests set aside.
QEMU = "--qemu" in sys.argv
# The console's line end, and the folder separator of the program's system.
LINE_END = b"\r\n" if WINDOWS else b"\n"
SEP = "\\" if WINDOWS else "/"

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


def program_errors(err):
    """The standard error of a run, less the line that qemu-user itself prints when the program
    ends by a signal that dumps core."""
    if QEMU:
        err = b"".join(line for line in err.splitlines(keepends=True)
                       if not line.startswith(b"qemu: uncaught target signal "))
    return err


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
