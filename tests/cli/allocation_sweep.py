"""Every allocation of a run failed in turn: the n-th alone, and the n-th with every one after
it (memory gone for good), for each n up to the run's last, in each way a run goes. Each outcome
must be one that the README promises: the out-of-memory message with the older image (or none)
byte for byte and nothing left aside, or OK with the whole image. The program is the test build
whose allocation runs short, with the sanitizers in the dev build and with every free checked
under Wine."""
import os
import re
import subprocess
from collections import Counter

from . import common
from .common import (BANNER, NO_MEMORY, OLDER_IMAGE, PROMPT, SEP, UNABLE_TO_OPEN_INPUT,
                     WINDOWS, Case, console, program_errors)

LOG = b"=12=34\r\n"
FAILED_LINE = re.compile(rb"^failed allocation (\d+) \(([a-z-]+)\)$")
# A folder whose path is beyond the 260 characters of MAX_PATH on Windows, where the program
# makes the extended-length form of each path.
DEEP = ["d%02d-%s" % (i, "x" * 40) for i in range(7)]


class AllocationSweep(Case):

    def ways(self):
        """Each way a run goes: what it is called, the folder of the log (a list of names), the
        log's path as typed, whether an older image stands there, and whether the log is
        there."""
        ways = [
            ("a new image, the log in the current folder", [], "dump.log", False, True),
            ("an older image replaced, the log in a folder", ["logs"],
             SEP.join(["logs", "dump.log"]), True, True),
            ("a log that is not there", ["logs"], SEP.join(["logs", "absent.log"]), True, False),
        ]
        if WINDOWS:
            ways.append(("a long path, in its extended-length form", DEEP,
                         SEP.join([*DEEP, "dump.log"]), True, True))
        return ways

    def set_up_way(self, folder, older, log_there):
        """A new scratch folder with the log, and the older image, of a way."""
        self.fresh_folder()
        if log_there:
            self.put(os.path.join(*folder, "dump.log"), LOG)
        else:
            os.makedirs(self.at(*folder), exist_ok=True)
        if older:
            self.put(os.path.join(*folder, "sf_image.bin"), OLDER_IMAGE)

    def images(self):
        """The images and files aside in the tree, with their contents."""
        return {name: self.read(name) for name in self.images_in_tree()}

    def run_failing(self, log, failing):
        """A run of the short-memory build with `failing` as HALVEK_FAIL_ALLOCATION: its
        console text and the names of the allocations it failed. Nothing else may reach
        standard error: a sanitizer's report, or the checked free's, fails the sweep."""
        run = subprocess.run([*common.EMULATOR, common.SHORT_MEMORY_PROGRAM, log], cwd=self.dir,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                             env=dict(os.environ, HALVEK_FAIL_ALLOCATION=failing))
        failed = []
        other = []
        for line in program_errors(run.stderr).splitlines():
            found = FAILED_LINE.match(line.rstrip(b"\r"))
            if found:
                failed.append(found.group(2).decode())
            else:
                other.append(line)
        self.assertEqual(run.returncode, 0, (failing, run.stderr))
        self.assertEqual(other, [], failing)
        return run.stdout, failed

    def test_every_allocation_failed_in_turn(self):
        outcomes = Counter()
        allocations = 0
        failed_runs = 0
        for what, folder, log, older, log_there in self.ways():
            image_path = SEP.join([*folder, "sf_image.bin"])
            # The ordinary program in the same place: the outcome and the images of a run with
            # memory enough.
            self.set_up_way(folder, older, log_there)
            before = self.images()
            plain_out = self.run_program(log)
            allowed = {
                "the ordinary outcome": (plain_out, self.images()),
                "out of memory before the paths":
                    (BANNER + NO_MEMORY + b"\n" + PROMPT, before),
                "out of memory": (console(log, image_path, NO_MEMORY), before),
            }
            if not log_there:
                allowed["the log not found"] = (console(log, image_path, UNABLE_TO_OPEN_INPUT),
                                                before)
            for kind, (text, images) in list(allowed.items())[1:]:
                allowed[kind] = (text.replace(b"\n", common.LINE_END), images)
            for mode in ["", "+"]:
                number = 1
                while True:
                    self.set_up_way(folder, older, log_there)
                    failing = "%d%s" % (number, mode)
                    out, failed = self.run_failing(log, failing)
                    if not failed:
                        # Past the run's last allocation: an ordinary run.
                        self.assertEqual(out, plain_out, what)
                        break
                    got = (out, self.images())
                    kind = next((kind for kind, outcome in allowed.items() if outcome == got),
                                None)
                    self.assertIsNotNone(kind, "%s, allocation %s (%s) failed: %r, images %r"
                                         % (what, failing, " ".join(failed), out,
                                            sorted(got[1])))
                    outcomes[kind] += 1
                    failed_runs += 1
                    number += 1
                if mode == "":
                    allocations += number - 1
        print("\nallocation sweep: %d allocations in %d ways, each failed alone and with every "
              "one after it: %d runs; outcomes: %s"
              % (allocations, len(self.ways()), failed_runs,
                 ", ".join("%s %d" % item for item in sorted(outcomes.items()))))
