"""Another user's image in a folder with the sticky bit."""
import errno
import os
import pwd
import subprocess
import unittest

from . import common
from .common import (Case, IS_ROOT, OK, OLDER_IMAGE, ONE_BYTE, UNABLE_TO_OPEN_OUTPUT,
                     UNABLE_TO_WRITE, WINDOWS, console, run_as_nobody, values_log)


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
        """A folder that this user may write but not list takes the image, also in place of
        one that they may write but not read; another user's link in a sticky folder, which
        only its owner may replace, is refused at once."""
        os.chmod(self.dir, 0o755)
        self.addCleanup(os.chmod, self.dir, 0o700)

        def unlisted_folder(test):
            os.chmod(test.at("work"), 0o733)
            return ONE_BYTE, b"\x5a"

        def unlisted_folder_image_only_written(test):
            # an older image that its owner may write but not read, as the new one will be
            os.chmod(test.at("work"), 0o733)
            test.put("work/sf_image.bin", OLDER_IMAGE)
            os.chown(test.at("work", "sf_image.bin"), pwd.getpwnam("nobody").pw_uid, -1)
            os.chmod(test.at("work", "sf_image.bin"), 0o200)
            return ONE_BYTE, b"\x5a"

        def others_link_in_sticky_folder(test):
            os.chmod(test.at("work"), 0o1777)
            test.put("target", OLDER_IMAGE)
            os.chmod(test.at("target"), 0o666)
            os.symlink(test.at("target"), test.at("work", "sf_image.bin"))
            return UNABLE_TO_OPEN_OUTPUT, OLDER_IMAGE

        for arrange in [unlisted_folder, unlisted_folder_image_only_written,
                        others_link_in_sticky_folder]:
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

    def test_runs_at_once_leave_the_whole_image_of_one_log(self):
        """Runs that copy over one image at once take it in turn: it ends as the whole image
        of one of the logs, as after renames, and every run is right to say OK."""
        os.chmod(self.dir, 0o755)
        self.addCleanup(os.chmod, self.dir, 0o700)
        os.mkdir(self.at("shared"))
        os.chmod(self.at("shared"), 0o1777)
        logs = {}
        # of two lengths: a shorter image cut where a longer one is still being copied
        for name, values, seed in [("a.log", 2000000, 1), ("b.log", 500000, 2)]:
            log, logs[name] = values_log(values, seed)
            self.put("shared/" + name, log)
        for round_number in range(3):
            with self.subTest(round=round_number):
                self.put("shared/sf_image.bin", OLDER_IMAGE)
                os.chmod(self.at("shared", "sf_image.bin"), 0o666)
                runs = [subprocess.Popen([*common.EMULATOR, common.PROGRAM, name],
                                         cwd=self.at("shared"), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         preexec_fn=run_as_nobody)
                        for name in sorted(logs) * 10]
                for run in runs:
                    self.addCleanup(run.kill)
                for run in runs:
                    out, err = run.communicate(timeout=120)
                    self.assertEqual((run.returncode, err), (0, b""))
                    self.assertIn(OK, out)
                self.assertTrue(self.read("shared/sf_image.bin") in logs.values(),
                                "the image is that of neither log")
                self.assertEqual(sorted(os.listdir(self.at("shared"))),
                                 ["a.log", "b.log", "sf_image.bin"])


@unittest.skipIf(WINDOWS, "the stand-ins of the system's calls are POSIX's")
class CopyInPlaceFindings(Case):
    """What a copy in place must tell although it converted, as the console shows it: the
    program over the stand-ins of its system calls, where geteuid gives a user who owns neither
    the sticky folder nor the image, so that the run copies over the image in place."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o1777)
        self.put("dump.log", b"=5A\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)

    def run_standins(self, **settings):
        return self.run_program("dump.log", program=common.STANDINS_PROGRAM,
                                env=dict(os.environ, HALVEK_PRETEND_USER="4242", **settings))

    def test_file_aside_left_is_named(self):
        # Without O_TMPFILE the file aside is made by name, which cannot be removed here: the
        # run names it, after a log without damage as after any other.
        out = self.run_standins(HALVEK_REFUSE_TMPFILE="1",
                                HALVEK_ASIDE_REMOVAL_ERROR=str(errno.EPERM))
        left = [name for name in os.listdir(self.dir) if name.startswith("sf_image.bin.")]
        self.assertEqual(len(left), 1, "no file was left aside")
        self.assertConsole(out, console("dump.log", "sf_image.bin", ONE_BYTE +
                                        b"WARNING: A file written aside could not be removed: " +
                                        left[0].encode() + b"\n"))
        self.assertEqual(self.read("sf_image.bin"), b"\x5a")

    def test_image_replaced_during_the_copy_is_said(self):
        # The image's owner renames a file of its own over the image while the run waits for
        # the lock on it.
        self.put("own.bin", b"the owner's own image")
        out = self.run_standins(HALVEK_RENAME_AT_LOCK="own.bin")
        self.assertConsole(out, console("dump.log", "sf_image.bin", ONE_BYTE +
                                        b"WARNING: Another program replaced the image while it "
                                        b"was copied: sf_image.bin is not this image.\n"))
        self.assertEqual(self.read("sf_image.bin"), b"the owner's own image")
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])
