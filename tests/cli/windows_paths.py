"""Paths that Windows users type, and images that other programs hold."""
import os
import shutil
import string
import subprocess
import time
import unittest

from . import common
from .common import Case, OLDER_IMAGE, ONE_BYTE, WINDOWS, console, native_path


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

    def test_drive_relative_log_on_a_drive_that_is_not_current(self):
        # cmd keeps a current folder for each drive: "C:dump.log" is dump.log in C:'s current
        # folder while Z: (the scratch folder) is current. The program has the system make the
        # full path of such a name, and under Wine how that goes turns on the length of C:'s
        # folder: each length from 6 to 15 characters is run. Wine's C: is the prefix's
        # drive_c; a folder of one letter there that nothing else uses holds them.
        drive_c = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")),
                               "drive_c")
        top = next(letter for letter in string.ascii_lowercase
                   if not os.path.lexists(os.path.join(drive_c, letter)))
        os.mkdir(os.path.join(drive_c, top))
        self.addCleanup(shutil.rmtree, os.path.join(drive_c, top), True)
        self.put("dump.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        program = native_path(common.PROGRAM)
        for length in range(6, 16):
            folder = "C:\\%s\\%s" % (top, "k" * (length - 5))
            with self.subTest(folder=folder):
                self.assertEqual(len(folder), length)
                unix_folder = os.path.join(drive_c, top, "k" * (length - 5))
                os.mkdir(unix_folder)
                with open(os.path.join(unix_folder, "dump.log"), "wb") as f:
                    f.write(b"=7E\r\n")
                run = subprocess.run(
                    [*common.EMULATOR, "cmd", "/c", "cd /d %s && cd /d %s && %s C:dump.log" %
                     (folder, native_path(self.dir), program)],
                    cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertConsole(run.stdout, console("C:dump.log", "C:sf_image.bin", ONE_BYTE))
                self.assertEqual(sorted(os.listdir(unix_folder)), ["dump.log", "sf_image.bin"])
                with open(os.path.join(unix_folder, "sf_image.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"\x7e")
                self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)

    def test_image_held_for_a_moment_is_replaced_once_free(self):
        # A virus scanner or a second run holds the image without sharing its deletion, and
        # lets go while the run is putting its image in place.
        self.put("dump.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        holder = subprocess.Popen([*common.EMULATOR, common.HOLD_OPEN_PROGRAM, "sf_image.bin"],
                                  cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b"holding")
        program = subprocess.Popen([*common.EMULATOR, common.PROGRAM, "dump.log"], cwd=self.dir,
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
