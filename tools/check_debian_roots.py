#!/usr/bin/env python3
"""Tries the Linux release where its users run it: in minimal Debian roots (debootstrap
--variant=minbase) of bullseye, bookworm and trixie, for amd64 natively and for arm64 and armhf
through qemu-user-static. In each root: the .deb installed with apt, the packaged sample copied
to a folder of a user's own and converted, a generated log converted by the packaged program
and by the tarball's, each image compared byte for byte with the x86-64 program's, `man halvek`
(with man-db, which minbase lacks, installed first), and `apt purge halvek` leaving no file
behind. Run as root, after the Linux release workflows have filled the package folder:

    python3 tools/check_debian_roots.py --folder build/package --version 1.2.0 \\
        [--releases bullseye bookworm trixie] [--architectures amd64 arm64 armhf] \\
        [--cache /var/cache/halvek-roots]

The roots come from the Debian mirror that apt already uses here. With --cache, each root is
kept there (as a tarball, before anything of Halvek's touches it) and unpacked afresh by later
runs on the same machine; without it each run makes its roots anew. binfmt entries of
qemu-user-static that are missing are registered for the run (with binfmt_misc mounted if it is
not) and removed again at its end.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_log  # noqa: E402

# The qemu of each foreign architecture, as qemu-user-static names its binfmt entries.
QEMU_CPU = {"arm64": "aarch64", "armhf": "arm"}
BINFMT = "/proc/sys/fs/binfmt_misc"
# The tarball's processor, by Debian architecture, where they differ.
TARBALL_PROCESSOR = {"amd64": "x86_64"}
# A generated log of its own size (not a flash's), so that the image is not the sample's.
GENERATED_SIZE = 300001
GENERATED_SEED = 24
OK = b"OK: Conversion ended fine.\n"
# The places that apt and dpkg keep their own records and caches in, which a purge changes.
RECORDS = re.compile(r"^\./(?:var/(?:lib/(?:dpkg|apt)|cache|log)|tmp|proc|dev|sys|run|home)/")


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def apt_mirror():
    """The Debian mirror of apt's sources here: deb.debian.org unless apt names another."""
    texts = []
    for path in ["/etc/apt/sources.list"] + [
            os.path.join("/etc/apt/sources.list.d", n)
            for n in sorted(os.listdir("/etc/apt/sources.list.d"))]:
        if os.path.isfile(path):
            with open(path) as f:
                texts.append(f.read())
    for text in texts:
        for found in re.finditer(r"(?:^deb\s+(?:\[[^]]*\]\s+)?|^URIs:\s*)(\S+/debian)/?\s",
                                 text, re.M):
            return found.group(1)
    return "http://deb.debian.org/debian"


class Binfmt:
    """The binfmt entries of qemu-user-static for the foreign architectures: each one that is
    missing registered (from /usr/lib/binfmt.d, with the F flag, so that the kernel holds qemu
    open and a root without it runs its programs), and removed again at the end, as is a
    binfmt_misc mounted for them."""

    def __init__(self):
        self.mounted = False
        self.registered = []

    def need(self, architecture):
        if architecture not in QEMU_CPU:
            return
        name = "qemu-" + QEMU_CPU[architecture]
        if not os.path.exists(os.path.join(BINFMT, "register")):
            run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT])
            self.mounted = True
        if os.path.exists(os.path.join(BINFMT, name)):
            return
        with open("/usr/lib/binfmt.d/%s.conf" % name) as f:
            entry = f.read().strip()
        with open(os.path.join(BINFMT, "register"), "w") as f:
            f.write(entry)
        self.registered.append(name)
        print("registered the binfmt entry %s" % name)

    def undo(self):
        for name in self.registered:
            with open(os.path.join(BINFMT, name), "w") as f:
                f.write("-1")
            print("removed the binfmt entry %s" % name)
        if self.mounted:
            run(["umount", BINFMT])


def in_root(root, command, user=None, quiet=False, **kwargs):
    """Runs `command` (a shell line) in the root, as root or as the uid:gid `user`; quiet, what
    it prints shows only when it fails."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
           "LC_ALL": "C.UTF-8", "HOME": "/root"}
    userspec = []
    if user:
        userspec = ["--userspec=" + user]
        env["HOME"] = "/home/tester"
    if quiet:
        kwargs.update(stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    done = subprocess.run(["chroot", *userspec, root, "/bin/sh", "-c", command], env=env,
                          stdin=subprocess.DEVNULL, **kwargs)
    if done.returncode != 0:
        raise SystemExit("`%s` failed in %s:\n%s" % (command, root, done.stdout or ""))
    return done


def make_root(release, architecture, root, mirror, cache):
    """A minbase root of `release` for `architecture` with man-db, in the folder `root`: unpacked
    from the cache when it is there, else made, and kept in the cache when one is given."""
    kept = os.path.join(cache, "%s-%s.tar" % (release, architecture)) if cache else None
    if kept and os.path.exists(kept):
        with tarfile.open(kept) as tar:
            tar.extractall(root, numeric_owner=True)
        return "from the cache"
    made = subprocess.run(["debootstrap", "--variant=minbase", "--arch=" + architecture, release,
                           root, mirror], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)
    if made.returncode != 0:
        raise SystemExit("debootstrap of %s for %s failed:\n%s" % (release, architecture,
                                                                   made.stdout))
    shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
    with mounted_proc(root):
        in_root(root, "apt-get update -q && apt-get install -q -y --no-install-recommends man-db "
                "&& apt-get clean", quiet=True)
    if kept:
        os.makedirs(cache, exist_ok=True)
        run(["tar", "--numeric-owner", "-cf", kept + ".part", "-C", root, "."])
        os.rename(kept + ".part", kept)
    return "made"


class mounted_proc:
    """/proc in the root for the time of a block: apt and man want it."""

    def __init__(self, root):
        self.proc = os.path.join(root, "proc")

    def __enter__(self):
        run(["mount", "-t", "proc", "proc", self.proc])

    def __exit__(self, *_):
        run(["umount", "-l", self.proc])


def files_of(root):
    """Every path in the root but apt's and dpkg's own records, caches and logs."""
    out = run(["find", ".", "-xdev"], cwd=root, capture_output=True, text=True).stdout
    return {line for line in out.splitlines() if not RECORDS.match(line + "/")}


def try_release(release, architecture, args, scratch, references):
    """Gives the problems found in a root of `release` for `architecture`."""
    root = os.path.join(scratch, "%s-%s" % (release, architecture))
    how = make_root(release, architecture, root, args.mirror, args.cache)
    problems = []
    label = "%s %s" % (release, architecture)
    deb = "halvek_%s-1_%s.deb" % (args.version, architecture)
    tarball = "halvek-%s-linux-%s.tar.gz" % (args.version,
                                             TARBALL_PROCESSOR.get(architecture, architecture))
    shutil.copyfile(os.path.join(args.folder, deb), os.path.join(root, "tmp", deb))
    with tarfile.open(os.path.join(args.folder, tarball)) as tar:
        top = tar.getmembers()[0].name
        tar.extractall(os.path.join(root, "tmp"))
    generated = os.path.join(root, "tmp", "generated.log")
    with open(generated, "wb") as f:
        f.writelines(make_log.log_lines(make_log.image_parts(GENERATED_SIZE, GENERATED_SEED)))
    shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
    with mounted_proc(root):
        in_root(root, "useradd --create-home tester && chmod 644 /tmp/generated.log")
        before = files_of(root)
        in_root(root, "apt-get update -q && apt-get install -q -y /tmp/" + deb, quiet=True)
        ids = in_root(root, "echo $(id -u tester):$(id -g tester)", capture_output=True,
                      text=True).stdout.strip()
        home = os.path.join(root, "home/tester")
        # As the README has a user try the sample, and a generated log by both programs.
        in_root(root, "mkdir -p ~/halvek-try ~/generated ~/tarball && "
                "cp /usr/share/doc/halvek/examples/dump.log ~/halvek-try/ && "
                "cp /tmp/generated.log ~/generated/ && cp /tmp/generated.log ~/tarball/",
                user=ids)
        for command, folder, reference in [
                ("halvek ~/halvek-try/dump.log", "halvek-try", references["sample"]),
                ("halvek ~/generated/generated.log", "generated", references["generated"]),
                ("/tmp/%s/halvek ~/tarball/generated.log" % top, "tarball",
                 references["generated"])]:
            out = in_root(root, command + " < /dev/null", user=ids, capture_output=True).stdout
            image = os.path.join(home, folder, "sf_image.bin")
            if OK not in out or not os.path.exists(image):
                problems.append("%s: `%s` did not convert:\n%s" % (label, command,
                                                                   out.decode(errors="replace")))
            elif open(image, "rb").read() != reference:
                problems.append("%s: `%s` gives another image than the x86-64 program" %
                                (label, command))
        page = in_root(root, "MANPAGER=cat MANWIDTH=80 man halvek", capture_output=True,
                       text=True).stdout
        if "convert a KORVEN flash-read log into a serial flash ROM image" not in page:
            problems.append("%s: `man halvek` does not show the page:\n%s" % (label, page))
        in_root(root, "apt-get purge -q -y halvek", quiet=True)
        status = subprocess.run(["chroot", root, "dpkg-query", "-W", "halvek"],
                                capture_output=True)
        left = sorted(files_of(root) - before)
        if left or status.returncode == 0:
            problems.append("%s: apt purge halvek leaves %s" % (label, left or "its record"))
    return problems, how


def reference_images(args, scratch):
    """The images that the x86-64 program of the tarball gives of the sample and of the
    generated log, here."""
    folder = os.path.join(scratch, "reference")
    os.makedirs(folder)
    tarball = os.path.join(args.folder, "halvek-%s-linux-x86_64.tar.gz" % args.version)
    with tarfile.open(tarball) as tar:
        top = tar.getmembers()[0].name
        tar.extractall(folder)
    program = os.path.join(folder, top, "halvek")
    images = {}
    logs = {"sample": os.path.join(ROOT, "examples", "dump.log"),
            "generated": os.path.join(folder, "generated.log")}
    with open(logs["generated"], "wb") as f:
        f.writelines(make_log.log_lines(make_log.image_parts(GENERATED_SIZE, GENERATED_SEED)))
    for name, log in logs.items():
        place = os.path.join(folder, name)
        os.makedirs(place)
        shutil.copyfile(log, os.path.join(place, "in.log"))
        run([program, "in.log"], cwd=place, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(os.path.join(place, "sf_image.bin"), "rb") as f:
            images[name] = f.read()
    return images


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", required=True, help="the package folder (build/package)")
    parser.add_argument("--version", required=True)
    parser.add_argument("--releases", nargs="+", default=["bullseye", "bookworm", "trixie"])
    parser.add_argument("--architectures", nargs="+", default=["amd64", "arm64", "armhf"])
    parser.add_argument("--cache", help="where roots made once are kept for later runs")
    parser.add_argument("--mirror", default=apt_mirror(), help="the Debian mirror")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("debootstrap and chroot want root")
    binfmt = Binfmt()
    problems, times = [], []
    try:
        for architecture in args.architectures:
            binfmt.need(architecture)
        with tempfile.TemporaryDirectory(prefix="halvek-roots-", dir="/var/tmp") as scratch:
            references = reference_images(args, scratch)
            for architecture in args.architectures:
                for release in args.releases:
                    start = time.monotonic()
                    found, how = try_release(release, architecture, args, scratch, references)
                    seconds = time.monotonic() - start
                    times.append((release, architecture, how, seconds))
                    print("%s %s (root %s): %s in %.0f s" % (
                        release, architecture, how, "FAILED" if found else "passed", seconds),
                        flush=True)
                    problems += found
                    shutil.rmtree(os.path.join(scratch, "%s-%s" % (release, architecture)))
    finally:
        binfmt.undo()
    for problem in problems:
        print("FAIL:", problem)
    print("FAILED" if problems else "every root passed (%.0f s in all)" %
          sum(t[3] for t in times))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
