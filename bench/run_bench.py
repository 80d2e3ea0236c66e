#!/usr/bin/env python3
"""Times halvek on a long log against the floor of the machine, `cat LOG >/dev/null`, against
`xxd -r -p` turning the same image, written as plain hex, into binary, and against `md5sum`
reading the log; the same long log with a damaged value on its last line and in small letters
against the clean one; the long log saved as UTF-16 (as PowerShell's ">" saves it) against the
one-byte long log; a 100 MB log of text lines with a value now and then against `cat` of it;
and the usual 250 KB log against `cat` of it. Reports medians, the ratios
taken round by round with halvek's rate in GB/s and its time over the other in ms, and peak
memory, whose goal is that it does not grow from a 16 MB log to the long one. Run from anywhere:

    python3 bench/run_bench.py

It builds build/release/halvek if it is not there, and makes the logs with tools/make_log.py
in --work (first run: about 15 s), by default on tmpfs (/dev/shm) where there is one, so that
the flush of the image to a disk, which a disk makes the longest step, does not hide the
program's own work; give --work a folder on a disk to time that too. The commands take turns, in a rotating order, for --runs
rounds after one warm-up round, so that all of them see the same state of the machine; each
ratio is taken within a round, and its median and spread are reported. halvek runs twice a
round on the long log: once with no image beside it (removed before the run, untimed) and once
replacing the image of the run before. Two files of the same size can read at different speeds
from tmpfs, so the damaged and the small-letter log are the clean long log itself, changed in
place for their runs at the end of each round and put back after them. Every run is pinned to
one processor (--cpu, by default the last one this process may use), so that no run is moved
from one processor to another half-way or meets caches that another processor warmed; the
header line names that processor's model, the commit measured and the command.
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
# Goals, as ratios of whole runs in the same round.
GOALS = [
    # (what, numerator, denominator, goal)
    ("halvek / cat, long log, no image", "halvek, no image", "cat", 3.0),
    ("halvek / cat, long log, old image", "halvek, old image", "cat", None),
    ("halvek / xxd -r -p", "halvek, no image", "xxd -r -p", 0.10),
    ("halvek / md5sum", "halvek, no image", "md5sum", None),
    ("halvek / cat, usual 250 KB log", "halvek, 250 KB log", "cat, 250 KB log", 1.2),
    # Twice the bytes to read for the same image: a UTF-16 log costs little more than that.
    ("UTF-16 log / one-byte log", "halvek, UTF-16", "halvek, no image", 1.6),
    # Text between the values is skipped about as fast as it is read.
    ("halvek / cat, text-heavy log", "halvek, text-heavy", "cat, text-heavy", 1.15),
]
# Goals for the long log changed in place against the clean long log, in the same round.
IN_PLACE_GOALS = [
    # (what, halvek's run on the changed log, goal)
    # The line of a damaged value is found while the log is read once: one near the end of the
    # log must cost no second reading up to it.
    ("damaged last line / clean log", "halvek, damaged end", 1.3),
    # Every value of a log in small letters is damaged: the block decoders must take such lines
    # as they take whole ones, not leave them to the character-by-character step.
    ("small letters / clean log", "halvek, small letters", 1.3),
]
# The text-heavy log: lines of 70 characters and CR LF, as a terminal capture or a dump script
# prints them, with a value on every 50th line.
TEXT_HEAVY_MB = 100
TEXT_LINE = 70
TEXT_VALUE_EVERY = 50
# Peak memory on the long log: under a cap, and at most a little more than on the 16 MB log. Both
# logs fill every buffer of the conversion (256 KiB of text, 1.25 MiB of image), so what differs
# between them grows with the log: more than about 1 byte kept per KiB of log misses the goal.
MEMORY_GROWTH_GOAL_KIB = 256
MEMORY_GOAL_KIB = 8 * 1024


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
    """The long log, a log of about 16 MB and the usual log of a 64 KiB image, each with the
    image it gives, and the long image as plain hex for xxd."""
    os.makedirs(work, exist_ok=True)
    files = {}
    for name, size, encoding in [("long", size_mib << 20, "one-byte"),
                                 ("long UTF-16", size_mib << 20, "utf-16"),
                                 ("16 MB", 4 << 20, "one-byte"), ("usual", 64 << 10, "one-byte")]:
        folder = os.path.join(work, name.replace(" ", ""))
        os.makedirs(folder, exist_ok=True)
        log = os.path.join(folder, "dump.log")
        image = os.path.join(folder, "expected.bin")
        if not (os.path.exists(log) and os.path.exists(image) and
                os.path.getsize(image) == size):
            print("making a log of a %d KiB image in %s" % (size >> 10, folder))
            made = log + ".made"
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_log.py"), "--size",
                            str(size), "--encoding", encoding, "--out", made, "--image", image],
                           check=True)
            # The generator writes a line at a time, and a file written in small pieces can sit
            # in the page cache in small pages that read far slower than those of one written in
            # large pieces: the logs compared must all be written alike.
            copy_changed(made, log)
            os.remove(made)
        files[name] = (log, image)
    # The images of the long log with faults, which the runs make from the clean log in place.
    for name, make in [("long, damaged end", damaged_end_image),
                       ("long, small letters", small_letters_image)]:
        image = os.path.join(work, "long", name.split(", ")[1].replace(" ", "-") + ".bin")
        if not (os.path.exists(image) and os.path.getsize(image) == size_mib << 20):
            make(files["long"][1], image)
        files[name] = (files["long"][0], image)
    # The clean long log once more, from which the changed one is put back, also after a run
    # that was stopped before it could.
    if not os.path.exists(files["long"][0] + ".clean"):
        copy_changed(files["long"][0], files["long"][0] + ".clean")
    else:
        put_back_clean(files["long"][0])
    folder = os.path.join(work, "text-heavy")
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, "dump.log")
    image = os.path.join(folder, "expected.bin")
    if not (os.path.exists(log) and os.path.exists(image)):
        print("making the text-heavy log in %s" % folder)
        make_text_heavy(log, image)
    files["text-heavy"] = (log, image)
    hex_path = os.path.join(work, "long", "image.hex")
    if not os.path.exists(hex_path):
        with open(hex_path, "wb") as out:
            subprocess.run(["xxd", "-p", files["long"][1]], stdout=out, check=True)
    return files, hex_path


def text_heavy_lines(count, image=None):
    """`count` lines of the text-heavy log, with CR LF each; the values of the lines that hold
    one come from `image` in turn (bytes 0, 1, 2, ... by default)."""
    for n in range(count):
        if n % TEXT_VALUE_EVERY == TEXT_VALUE_EVERY - 1:
            index = n // TEXT_VALUE_EVERY
            value = image[index] if image is not None else index % 256
            line = b"status register after command %d: =%02X" % (n, value)
        else:
            line = b"[%8d] korven: waiting for the drive, %d tries left, state %s" % (
                n, n % 7, b"busy" if n % 3 == 0 else b"ready")
        yield line.ljust(TEXT_LINE) + b"\r\n"


def make_text_heavy(log, image):
    """The text-heavy log of about TEXT_HEAVY_MB MB, and its image."""
    count = TEXT_HEAVY_MB * 1000 * 1000 // (TEXT_LINE + 2)
    values = bytes(range(256)) * (count // TEXT_VALUE_EVERY // 256 + 1)
    values = values[:count // TEXT_VALUE_EVERY]
    made = log + ".made"
    with open(made, "wb") as out:
        lines = text_heavy_lines(count, values)
        while True:
            piece = b"".join(line for _, line in zip(range(100000), lines))
            if not piece:
                break
            out.write(piece)
    copy_changed(made, log)
    os.remove(made)
    with open(image, "wb") as out:
        out.write(values)
    return len(values)


def copy_changed(source, target, change=lambda piece: piece):
    """Copies `source` to `target` through `change`, in pieces of 16 MiB."""
    with open(source, "rb") as read, open(target, "wb") as write:
        while True:
            piece = read.read(16 << 20)
            if not piece:
                break
            write.write(change(piece))


def damaged_end_image(image, damaged_image):
    """The image of the log with its last value turned into "=1G", damaged on its last line:
    its last byte is then 0x10 (the "G" taken as 0)."""
    copy_changed(image, damaged_image)
    with open(damaged_image, "r+b") as made:
        made.seek(-1, os.SEEK_END)
        made.write(b"\x10")


def damage_end(log):
    """Turns the last value of `log` into "=1G", in place; returns what puts it back."""
    with open(log, "r+b") as text:
        text.seek(-4096, os.SEEK_END)
        tail = text.read()
        at = tail.rindex(b"=") + 1 - len(tail)
        text.seek(at, os.SEEK_END)
        text.write(b"1G")

    def put_back():
        with open(log, "r+b") as text:
            text.seek(at, os.SEEK_END)
            text.write(tail[len(tail) + at:len(tail) + at + 2])
    return put_back


# A digit "a"-"f" is damaged and taken as 0.
SMALL_LETTER_BYTES = bytes((high if high < 10 else 0) << 4 | (low if low < 10 else 0)
                           for high, low in ((value >> 4, value & 15) for value in range(256)))


def small_letters_image(image, small_image):
    """The image of the log in small letters throughout. Only the digits of values matter: the
    rest of the log is skipped whatever its letters."""
    copy_changed(image, small_image, lambda piece: piece.translate(SMALL_LETTER_BYTES))


def change_in_place(log, change):
    """Writes `log` through `change` over itself, piece by piece, so that its pages stay those
    of the clean log."""
    with open(log, "r+b") as text:
        while True:
            at = text.tell()
            piece = text.read(16 << 20)
            if not piece:
                break
            text.seek(at)
            text.write(change(piece))


def put_back_clean(log):
    """Writes the copy of the clean log beside `log` over it, in place."""
    with open(log + ".clean", "rb") as clean, open(log, "r+b") as text:
        while True:
            piece = clean.read(16 << 20)
            if not piece:
                break
            text.write(piece)


def small_letters(log):
    """Turns `log` into small letters, in place; returns what puts it back, from the copy of the
    clean log beside it."""
    change_in_place(log, bytes.lower)
    return lambda: put_back_clean(log)


def processor_model():
    """The processor's name as the kernel reports it: `model name` on x86, `Model` or the
    implementer and part numbers on ARM."""
    try:
        with open("/proc/cpuinfo") as info:
            fields = dict(line.split(":", 1) for line in info if ":" in line)
    except OSError:
        return "processor unknown"
    fields = {key.strip(): value.strip() for key, value in fields.items()}
    if "model name" in fields:
        return fields["model name"]
    if "Model" in fields:
        return fields["Model"]
    if "CPU part" in fields:
        return "CPU implementer %s part %s" % (fields.get("CPU implementer", "?"),
                                               fields["CPU part"])
    return "processor unknown"


def measured_commit():
    """The commit of this source, marked when the tree differs from it."""
    head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT,
                          capture_output=True, text=True)
    if head.returncode != 0:
        return "no git commit"
    changed = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT,
                             capture_output=True, text=True).stdout.strip()
    return "commit %s%s" % (head.stdout.strip(), " with uncommitted changes" if changed else "")


def run(command, cwd, before=None):
    """Wall time in seconds and peak resident memory in KiB of one run; `before` is done first,
    untimed."""
    if before:
        before()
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
    on_tmpfs = os.path.join("/dev/shm", "halvek-bench")
    parser.add_argument("--work", default=on_tmpfs if os.path.isdir("/dev/shm") else
                        os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size-mib", type=int, default=64, help="image size of the long log")
    allowed = sorted(os.sched_getaffinity(0))
    parser.add_argument("--cpu", type=int, default=allowed[-1],
                        help="the processor every run is pinned to (default: %(default)s)")
    args = parser.parse_args()
    if args.cpu not in allowed:
        parser.error("--cpu %d: this process may run on %s only" % (args.cpu, allowed))
    # What this process is pinned to, every command it starts is pinned to.
    os.sched_setaffinity(0, {args.cpu})

    need_tools()
    if not os.path.exists(args.program):
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True)
    files, hex_path = make_inputs(args.work, args.size_mib)
    long_log, long_image = files["long"]
    long_dir = os.path.dirname(long_log)

    def remover(where):
        """Removes the image in `where`, so that the run after it writes one with none before."""
        made = os.path.join(where, "sf_image.bin")

        def remove_image():
            if os.path.exists(made):
                os.remove(made)
        return remove_image

    def folder(name):
        return os.path.dirname(files[name][0])

    commands = {
        "halvek, no image": ([args.program, long_log], long_dir, remover(long_dir)),
        "halvek, old image": ([args.program, long_log], long_dir, None),
        "cat": (["cat", long_log], long_dir, None),
        "xxd -r -p": (["xxd", "-r", "-p", hex_path, os.path.join(long_dir, "xxd.bin")], long_dir,
                      None),
        "md5sum": (["md5sum", long_log], long_dir, None),
        "halvek, text-heavy": ([args.program, files["text-heavy"][0]], folder("text-heavy"),
                               remover(folder("text-heavy"))),
        "cat, text-heavy": (["cat", files["text-heavy"][0]], folder("text-heavy"), None),
        "halvek, UTF-16": ([args.program, files["long UTF-16"][0]], folder("long UTF-16"),
                           remover(folder("long UTF-16"))),
        "halvek, 16 MB log": ([args.program, files["16 MB"][0]], folder("16 MB"),
                              remover(folder("16 MB"))),
        "halvek, 250 KB log": ([args.program, files["usual"][0]], folder("usual"), None),
        "cat, 250 KB log": (["cat", files["usual"][0]], folder("usual"), None),
    }
    inputs = {"halvek, no image": long_log, "halvek, old image": long_log, "cat": long_log,
              "xxd -r -p": hex_path, "md5sum": long_log,
              "halvek, text-heavy": files["text-heavy"][0],
              "cat, text-heavy": files["text-heavy"][0],
              "halvek, UTF-16": files["long UTF-16"][0], "halvek, 16 MB log": files["16 MB"][0],
              "halvek, 250 KB log": files["usual"][0], "cat, 250 KB log": files["usual"][0]}
    names = list(commands)
    # The long log changed in place, each with the image it must give.
    in_place = [("halvek, damaged end", damage_end, files["long, damaged end"][1]),
                ("halvek, small letters", small_letters, files["long, small letters"][1])]
    made_image = os.path.join(long_dir, "sf_image.bin")

    def check_image(name, image):
        with open(image, "rb") as expected, open(made_image, "rb") as made:
            if expected.read() != made.read():
                sys.exit("halvek's image of the %s log differs from the generator's: the "
                         "figures mean nothing" % name)

    rounds = []
    for round_number in range(args.runs + 1):
        turn = round_number % len(names)
        figures = {}
        order = names[turn:] + names[:turn]
        # The run with the old image needs one in place: it follows the one without.
        order.remove("halvek, old image")
        order.insert(order.index("halvek, no image") + 1, "halvek, old image")
        for name in order:
            figures[name] = run(*commands[name])
        check_image("long", long_image)
        # Each changed log after the clean one, in turns, its image checked before it is put back.
        for name, change, image in in_place[turn % 2:] + in_place[:turn % 2]:
            put_back = change(long_log)
            figures[name] = run([args.program, long_log], long_dir, remover(long_dir))
            check_image(name, image)
            put_back()
        if round_number > 0:  # the first round only warms the caches
            rounds.append(figures)

    for name, (log, image) in files.items():
        if name == "long" or name.startswith("long, "):
            continue  # checked round by round
        with open(image, "rb") as expected, open(os.path.join(os.path.dirname(log),
                                                              "sf_image.bin"), "rb") as made:
            if expected.read() != made.read():
                sys.exit("halvek's image of the %s log differs from the generator's: the "
                         "figures mean nothing" % name)
    names += [name for name, _, _ in in_place]
    inputs.update({name: long_log for name, _, _ in in_place})

    times = {name: [r[name][0] for r in rounds] for name in names}
    peaks = {name: [r[name][1] for r in rounds] for name in names}
    print()
    # The image is flushed to the disk before it is put in place: on a disk that flush is part of
    # every long run, on tmpfs it costs nothing.
    filesystem = subprocess.run(["df", "--output=fstype", args.work], capture_output=True,
                                text=True).stdout.split()[-1]
    print("%d rounds; %s; %s, pinned to processor %d; %s; logs on %s; %s" % (
        args.runs, subprocess.run(["uname", "-srm"], capture_output=True, text=True).stdout.strip(),
        processor_model(), args.cpu, measured_commit(), filesystem,
        " ".join(["python3", os.path.relpath(os.path.abspath(sys.argv[0]), ROOT)] + sys.argv[1:])))
    print("%-22s %10s %10s %10s %10s %14s" % ("command", "input MB", "median s", "min s",
                                              "max s", "peak RSS KiB"))
    for name in names:
        print("%-22s %10.1f %10.4f %10.4f %10.4f %14d" % (
            name, os.path.getsize(inputs[name]) / 1e6, statistics.median(times[name]),
            min(times[name]), max(times[name]), statistics.median(peaks[name])))

    # A ratio to cat moves with where the file's pages happen to sit, so cat reads the very file
    # that halvek reads, and beside the ratio stand halvek's rate and the time it takes over cat.
    print()
    print("%-34s %8s %8s %8s %8s %9s  %s" % ("ratio, round by round", "median", "min", "max",
                                             "GB/s", "+ms", "goal"))
    for what, numerator, denominator, goal in GOALS:
        if denominator.startswith("cat") and inputs[numerator] != inputs[denominator]:
            sys.exit("%s and %s read different files" % (numerator, denominator))
        ratios = [r[numerator][0] / r[denominator][0] for r in rounds]
        median = statistics.median(ratios)
        rate = os.path.getsize(inputs[numerator]) / 1e9 / statistics.median(times[numerator])
        # The median of the differences round by round.
        extra = statistics.median(r[numerator][0] - r[denominator][0] for r in rounds)
        verdict = "" if goal is None else "at most %.2f: %s" % (goal, "met" if median <= goal
                                                                 else "MISSED")
        print("%-34s %8.3f %8.3f %8.3f %8.2f %9.1f  %s" % (
            what, median, min(ratios), max(ratios), rate, extra * 1000, verdict))
    for what, numerator, goal in IN_PLACE_GOALS:
        ratios = [r[numerator][0] / r["halvek, no image"][0] for r in rounds]
        median = statistics.median(ratios)
        rate = os.path.getsize(inputs[numerator]) / 1e9 / statistics.median(times[numerator])
        extra = statistics.median(r[numerator][0] - r["halvek, no image"][0] for r in rounds)
        verdict = "at most %.2f: %s" % (goal, "met" if median <= goal else "MISSED")
        print("%-34s %8.3f %8.3f %8.3f %8.2f %9.1f  %s" % (
            what, median, min(ratios), max(ratios), rate, extra * 1000, verdict))
    peak = statistics.median(peaks["halvek, no image"])
    growth = peak - statistics.median(peaks["halvek, 16 MB log"])
    print("peak memory: %d KiB on the long log (goal under %d: %s), %+d KiB against the 16 MB "
          "log (goal at most +%d: %s)" % (
              peak, MEMORY_GOAL_KIB, "met" if peak < MEMORY_GOAL_KIB else "MISSED", growth,
              MEMORY_GROWTH_GOAL_KIB, "met" if growth <= MEMORY_GROWTH_GOAL_KIB else "MISSED"))


if __name__ == "__main__":
    main()
