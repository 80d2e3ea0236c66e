#!/usr/bin/env python3
"""Counts the instructions that the decoder's own functions run under qemu-user, for the ARM
builds, where no processor is at hand to time them: per line of a read-out (a clean log of 256
lines, the same with one damaged line, and in small letters) and per KiB of text with few values,
by each decoding path of the build. Counted, not timed: qemu runs one instruction a block
(-singlestep) and logs each (-d exec,nochain); the lines that name a function of the decoder's
library are counted.

    python3 bench/count_instructions.py BUILD [BUILD...]

BUILD is the folder of an ARM cross build (cmake --toolchain cmake/aarch64-linux-gnu.cmake or
cmake/arm-linux-gnueabihf.cmake) with its tests built; the qemu of its processor comes from its
CMake cache, the libraries from the cross compiler's folder in /usr.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import text_heavy_lines  # noqa: E402

LINES = 256  # read-out lines of a 4 KiB image


def decoder_functions(build):
    """The symbols of the functions of the decoder's library."""
    listed = subprocess.run(["nm", "--defined-only", os.path.join(build, "libhalvek_decode.a")],
                            capture_output=True, text=True, check=True).stdout
    return {fields[2] for fields in (line.split() for line in listed.splitlines())
            if len(fields) == 3 and fields[1] in "TtWw"}


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit("%s names no %s" % (build, name))


def emulator(build):
    """qemu-user for the build's processor, with the libraries of its cross compiler."""
    qemu = cache_value(build, "HALVEK_QEMU")
    triplet = {"qemu-aarch64": "aarch64-linux-gnu", "qemu-arm": "arm-linux-gnueabihf"}[
        os.path.basename(qemu)]
    return [qemu, "-L", "/usr/" + triplet]


def count(build, path, log, work):
    """Instructions run in the decoder's functions while the program decodes `log` by `path`."""
    trace = os.path.join(work, "trace")
    subprocess.run([*emulator(build), "-singlestep", "-d", "exec,nochain", "-D", trace,
                    os.path.join(build, "tests", "halvek_forced_path"), log],
                   env={**os.environ, "HALVEK_DECODE_PATH": path}, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, cwd=work)
    functions = decoder_functions(build)
    counted = 0
    with open(trace) as lines:
        for line in lines:
            name = line.rsplit(None, 1)[-1]
            if name in functions:
                counted += 1
    os.remove(trace)
    return counted


def make_logs(work):
    """The logs counted, each with what one count is divided by."""
    clean = os.path.join(work, "clean.log")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_log.py"), "--size",
                    str(16 * LINES), "--out", clean], check=True)
    with open(clean, "rb") as made:
        text = made.read()
    # A "G" in the middle line's last value.
    line = text.index(b"%08X: " % (16 * (LINES // 2)))
    damaged = bytearray(text)
    damaged[text.index(b"\r\n", line) - 1] = ord("G")
    logs = [("read-out line, clean", clean, LINES)]
    for name, content in [("read-out line, one damaged line", bytes(damaged)),
                          ("read-out line, small letters", text.lower())]:
        path = os.path.join(work, name.split(", ")[1].replace(" ", "-") + ".log")
        with open(path, "wb") as out:
            out.write(content)
        logs.append((name, path, LINES))
    heavy = b"".join(text_heavy_lines(1000))
    path = os.path.join(work, "text.log")
    with open(path, "wb") as out:
        out.write(heavy)
    logs.append(("KiB of text", path, len(heavy) / 1024))
    return logs


def main():
    # Absolute, as the program runs in the folder of the logs.
    builds = [os.path.abspath(build) for build in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        logs = make_logs(work)
        for build in builds:
            paths = subprocess.run(
                emulator(build) + [os.path.join(build, "tests", "halvek_decode_paths")],
                capture_output=True, text=True, check=True).stdout.split()
            print(build)
            for path in paths:
                for name, log, per in logs:
                    print("  %-6s %-34s %8.1f instructions" % (
                        path, name, count(build, path, log, work) / per))


if __name__ == "__main__":
    main()
