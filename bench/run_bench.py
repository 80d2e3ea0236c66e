#!/usr/bin/env python3
"""Times halvek on a long log against `xxd -r -p` turning the same image, written as plain hex,
into binary, and against plain reads of the log (`wc -l`, `md5sum`); reports medians, ratios
and peak memory. Run from anywhere:

    python3 bench/run_bench.py

It builds build/release/halvek if it is not there, and makes the logs with tools/make_log.py
in --work (first run: about 15 s). The commands take turns, in a rotating order, for --runs
rounds after one warm-up round, so that all of them see the same state of the machine.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL = 0.30
STRETCH = 0.20
MEMORY_GOAL_KIB = 256


def need_tools():
    needed = [("xxd", "xxd"), ("/usr/bin/time", "time")]
    missing = [tool for tool, _ in needed if not shutil.which(tool)]
    if not missing:
        return
    packages = [package for tool, package in needed if tool in missing]
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("installing", " ".join(packages))
        subprocess.run(["apt-get", "install", "-y", *packages], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        sys.exit("needs %s: apt-get install %s" % (", ".join(missing), " ".join(packages)))


def make_inputs(work, size_mib):
    """The long log, its image as plain hex for xxd, and a log of about 1 MB."""
    os.makedirs(work, exist_ok=True)
    files = {}
    for name, size in [("long", size_mib << 20), ("short", 256 << 10)]:
        folder = os.path.join(work, name)
        os.makedirs(folder, exist_ok=True)
        log = os.path.join(folder, "dump.log")
        image = os.path.join(folder, "expected.bin")
        if not (os.path.exists(log) and os.path.getsize(image) == size):
            print("making a log of a %d KiB image in %s" % (size >> 10, folder))
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_log.py"), "--size",
                            str(size), "--out", log, "--image", image], check=True)
        files[name] = (log, image)
    hex_path = os.path.join(work, "long", "image.hex")
    if not os.path.exists(hex_path):
        with open(hex_path, "wb") as out:
            subprocess.run(["xxd", "-p", files["long"][1]], stdout=out, check=True)
    return files, hex_path


def run(command, cwd):
    """Wall time in seconds and peak resident memory in KiB of one run."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v", *command], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(command), done.stderr))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "halvek"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size-mib", type=int, default=64, help="image size of the long log")
    args = parser.parse_args()

    need_tools()
    if not os.path.exists(args.program):
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True)
    files, hex_path = make_inputs(args.work, args.size_mib)
    long_log, long_image = files["long"]
    short_log, _ = files["short"]
    long_dir = os.path.dirname(long_log)

    commands = {
        "halvek": ([args.program, long_log], long_dir),
        "xxd -r -p": (["xxd", "-r", "-p", hex_path, os.path.join(long_dir, "xxd.bin")], long_dir),
        "wc -l": (["wc", "-l", long_log], long_dir),
        "md5sum": (["md5sum", long_log], long_dir),
        "halvek, 1 MB log": ([args.program, short_log], os.path.dirname(short_log)),
    }
    names = list(commands)
    times = {name: [] for name in names}
    peaks = {name: [] for name in names}
    for round_number in range(args.runs + 1):
        turn = round_number % len(names)
        for name in names[turn:] + names[:turn]:
            seconds, peak = run(*commands[name])
            if round_number > 0:  # the first round only warms the caches
                times[name].append(seconds)
                peaks[name].append(peak)

    with open(long_image, "rb") as expected, open(os.path.join(long_dir, "sf_image.bin"),
                                                  "rb") as made:
        if expected.read() != made.read():
            sys.exit("halvek's image differs from the generator's: the figures mean nothing")

    sizes = {"halvek": long_log, "xxd -r -p": hex_path, "wc -l": long_log, "md5sum": long_log,
             "halvek, 1 MB log": short_log}
    print()
    print("%d rounds; %s" % (args.runs, subprocess.run(["uname", "-srm"], capture_output=True,
                                                        text=True).stdout.strip()))
    print("%-18s %10s %10s %10s %14s" % ("command", "input MB", "median s", "min s",
                                         "peak RSS KiB"))
    for name in names:
        print("%-18s %10.1f %10.3f %10.3f %14d" % (
            name, os.path.getsize(sizes[name]) / 1e6, statistics.median(times[name]),
            min(times[name]), statistics.median(peaks[name])))

    median = {name: statistics.median(times[name]) for name in names}
    ratio = median["halvek"] / median["xxd -r -p"]
    verdict = ("meets the stretch goal" if ratio <= STRETCH else
               "meets the goal" if ratio <= GOAL else "MISSES the goal")
    print()
    print("halvek / xxd -r -p:  %.3f  (goal %.2f, stretch %.2f: %s)" % (ratio, GOAL, STRETCH,
                                                                        verdict))
    print("halvek / wc -l:      %.3f" % (median["halvek"] / median["wc -l"]))
    print("halvek / md5sum:     %.3f" % (median["halvek"] / median["md5sum"]))
    print("halvek throughput:   %.0f MB/s of log" % (os.path.getsize(long_log) / 1e6 /
                                                     median["halvek"]))
    growth = statistics.median(peaks["halvek"]) - statistics.median(peaks["halvek, 1 MB log"])
    print("peak memory, long log minus 1 MB log: %d KiB (goal at most %d: %s)" % (
        growth, MEMORY_GOAL_KIB, "met" if growth <= MEMORY_GOAL_KIB else "MISSED"))


if __name__ == "__main__":
    main()
