"""The whole program as a user runs it: each case in a scratch folder of its own, the console
text compared byte for byte, the image compared byte for byte.

With --windows it runs Halvek.exe through --emulator (Wine): the same cases with Windows paths,
backslash separators and CR LF line ends on the console. A Linux program built for another
processor runs through its emulator (qemu) in the same way."""
import argparse
import os
import sys
import unittest

from . import (allocation_sweep, cli, common, every_decoding_path, interrupted, key_wait,
               sticky_folder, trust, wide_logs, windows_paths, write_aside)

# The modules of the test classes, each run whole.
MODULES = [allocation_sweep, cli, every_decoding_path, interrupted, key_wait, sticky_folder, trust,
           wide_logs, windows_paths, write_aside]


def load_tests(loader, tests, pattern):
    """Every test class of MODULES; `-k` still picks among them, and a test named on the command
    line is found as module.Class.test."""
    for module in MODULES:
        tests.addTests(loader.loadTestsFromModule(module))
    return tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--key-wait-program", help="what the key-wait tests run, if not "
                        "--program: the same program, linked with the shared C library")
    parser.add_argument("--short-memory-program", required=True)
    parser.add_argument("--forced-path-program", required=True)
    parser.add_argument("--decode-paths-program", required=True)
    parser.add_argument("--standins-program", help="the program over the stand-ins of its "
                        "system calls (POSIX)")
    parser.add_argument("--hold-open-program", help="holds a file open (Windows)")
    parser.add_argument("--run-wide-program", help="passes a lone surrogate (Windows)")
    parser.add_argument("--windows", action="store_true", help="the program is Halvek.exe")
    parser.add_argument("--emulator", action="append", default=[],
                        help="what runs it here (wine, qemu-arm), one word each")
    parser.add_argument("--qemu", action="store_true", help="the emulator is qemu-user")
    parser.add_argument("--processor", default=os.uname().machine,
                        help="the processor the program is built for")
    parser.add_argument("--neon", choices=("yes", "no"),
                        help="whether the 32-bit ARM processor that runs it has NEON")
    args, rest = parser.parse_known_args()
    common.PROGRAM = os.path.abspath(args.program)
    common.KEY_WAIT_PROGRAM = os.path.abspath(args.key_wait_program or args.program)
    common.SHORT_MEMORY_PROGRAM = os.path.abspath(args.short_memory_program)
    common.FORCED_PATH_PROGRAM = os.path.abspath(args.forced_path_program)
    common.DECODE_PATHS_PROGRAM = os.path.abspath(args.decode_paths_program)
    common.STANDINS_PROGRAM = args.standins_program and os.path.abspath(args.standins_program)
    common.EMULATOR = args.emulator
    common.PROCESSOR = args.processor
    common.NEON = None if args.neon is None else args.neon == "yes"
    if common.WINDOWS:
        common.HOLD_OPEN_PROGRAM = os.path.abspath(args.hold_open_program)
        common.RUN_WIDE_PROGRAM = os.path.abspath(args.run_wide_program)
        os.environ.update(LC_ALL="C.UTF-8", WINEDEBUG="-all")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
