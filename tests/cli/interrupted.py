"""Signals that end a run during the conversion."""
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from . import common
from .common import Case, OK, OLDER_IMAGE, WINDOWS, long_log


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

                program = subprocess.Popen([*common.EMULATOR, common.PROGRAM, "long.log"],
                                           cwd=self.dir,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, preexec_fn=set_up)
                self.addCleanup(program.kill)
                while not any(name.startswith("sf_image.bin.") for name in os.listdir(self.dir)):
                    self.assertIsNone(program.poll(), "the run ended before the signal")
                    time.sleep(0.001)
                program.send_signal(number)
                out, err = program.communicate(timeout=60)
                self.assertEqual(common.program_errors(err), b"")
                self.assertEqual(self.images_in_tree(), ["sf_image.bin"])
                if ignored:
                    self.assertEqual(program.returncode, 0)
                    self.assertIn(OK, out)
                    self.assertEqual(os.path.getsize(self.at("sf_image.bin")), 32 << 20)
                else:
                    self.assertEqual(program.returncode, -number)
                    self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
