"""The whole program by each decoding path that this processor runs."""
import os
import subprocess
import sys

from . import common
from .common import Case, FULL, OK, ROOT, console, make_log
from .trust import trust_cases
from .wide_logs import wide_log_cases


class EveryDecodingPath(Case):
    """The whole program by each decoding path that this processor runs, through a test build
    that takes the path it is told."""

    def test_each_path_gives_the_same_run(self):
        listed = subprocess.run([*common.EMULATOR, common.DECODE_PATHS_PROGRAM],
                                capture_output=True, check=True, timeout=120).stdout.split()
        self.assertIn(b"plain", listed)
        if common.PROCESSOR in ("x86_64", "AMD64", "i686"):
            self.assertIn(b"SSE2", listed)  # every x86-64 processor has it
        elif common.PROCESSOR in ("aarch64", "arm64"):
            self.assertIn(b"NEON", listed)  # every AArch64 processor has it
        elif common.PROCESSOR.startswith("arm") and common.NEON is not None:
            self.assertEqual(b"NEON" in listed, common.NEON)
        with open(os.path.join(ROOT, "examples", "dump.log"), "rb") as f:
            sample = f.read()
        cases = [("the bundled sample", sample, make_log.image_bytes(65536), FULL)]
        cases += [(what, log, image, OK + report) for what, log, image, report in trust_cases()]
        cases += wide_log_cases()
        ran = []
        for path in listed:
            for what, log, image, expected in cases:
                with self.subTest(path=path, case=what):
                    self.put("dump.log", log)
                    run = subprocess.run([*common.EMULATOR, common.FORCED_PATH_PROGRAM,
                                          "dump.log"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=120,
                                         env=dict(os.environ, HALVEK_DECODE_PATH=path.decode()))
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr.strip(), b"decoding by " + path)
                    self.assertConsole(run.stdout, console("dump.log", "sf_image.bin", expected))
                    self.assertEqual(self.read("sf_image.bin"), image)
            ran.append(path)
        print("decoding paths run:", b" ".join(ran).decode(), file=sys.stderr)
        self.assertEqual(ran, listed)
