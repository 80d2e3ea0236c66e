"""The image written aside and put in place at the end of the run."""
import os
import resource
import signal
import subprocess
import time
import unittest

from . import common
from .common import (Case, FULL, INCOMPLETE, IS_ROOT, OK, OLDER_IMAGE, SEP, UNABLE_TO_WRITE,
                     WINDOWS, console, long_log, values_log)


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
        program = subprocess.Popen([*common.EMULATOR, common.PROGRAM, *args], cwd=self.dir,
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
        needs_root = [read_failure, full_filesystem]
        cases = needs_root if WINDOWS else needs_root + [file_size_limit]
        for arrange in cases:
            with self.subTest(case=arrange.__name__):
                if arrange in needs_root and not IS_ROOT:
                    self.skipTest("mounting a file system needs root")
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

    @unittest.skipIf(WINDOWS or not IS_ROOT, "chattr +a needs root, and a POSIX file system")
    def test_file_aside_left_by_a_failed_run_is_named(self):
        # In an append-only folder (chattr +a) a file can be made, not renamed away or removed:
        # the rename fails, and so does the removal of the file aside, which stays. The run
        # names it after its error.
        self.put("dump.log", values_log(16)[0])
        if subprocess.run(["chattr", "+a", self.dir], capture_output=True).returncode != 0:
            self.skipTest("no append-only folders here (chattr +a)")
        self.addCleanup(subprocess.run, ["chattr", "-a", self.dir], capture_output=True)
        out = self.run_program("dump.log")
        left = self.written_aside()
        self.assertEqual(len(left), 1, "no file was left aside")
        self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_WRITE +
                                        b"WARNING: A file written aside could not be removed: " +
                                        left[0].encode() + b"\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", left[0]])
