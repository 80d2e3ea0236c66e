#!/usr/bin/env python3
"""Checks what a user gets: the Windows zip that CPack makes, that two builds of the same
source give the same program and zip, or the files that `cmake --install` puts in place on
Linux. Each is made afresh in a scratch folder."""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile


def make_zip(cpack, build, scratch):
    subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", scratch],
                   check=True, capture_output=True)


def check_zip(args, scratch):
    make_zip(args.cpack, args.build, scratch)
    name = "halvek-%s-win32" % args.version
    with zipfile.ZipFile(os.path.join(scratch, name + ".zip")) as package:
        entries = sorted(e for e in package.namelist() if not e.endswith("/"))
        files = ["Halvek.exe", "README.md", "SHA256SUMS", "dump.log"]
        expected = [name + "/" + f for f in files]
        if entries != expected:
            return ["the zip holds %s, not %s" % (entries, expected)]
        problems = []
        with open(args.program, "rb") as built:
            if package.read(name + "/Halvek.exe") != built.read():
                problems.append("the zip's Halvek.exe is not the program just built")
        sums = package.read(name + "/SHA256SUMS").decode()
        expected_sums = "".join("%s *%s\n" % (hashlib.sha256(package.read(name + "/" + f))
                                               .hexdigest(), f)
                                for f in files if f != "SHA256SUMS")
        if sums != expected_sums:
            problems.append("SHA256SUMS does not match the files:\n" + sums)
    return problems


def check_reproducible(args, scratch):
    """Two clean builds of the release in folders of different names give the same program and
    the same zip, byte for byte, and the same program as the build under test."""
    made = []
    for folder in ["one", "a-second-build-in-a-longer-folder"]:
        build = os.path.join(scratch, folder)
        subprocess.run([args.cmake, "-S", args.source, "-B", build, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DHALVEK_WERROR=ON"], check=True,
                       capture_output=True)
        subprocess.run([args.cmake, "--build", build, "--target", "halvek"], check=True,
                       capture_output=True)
        make_zip(args.cpack, build, os.path.join(build, "package"))
        with open(os.path.join(build, "Halvek.exe"), "rb") as f:
            program = f.read()
        with open(os.path.join(build, "package", "halvek-%s-win32.zip" % args.version),
                  "rb") as f:
            made.append((program, f.read()))
    problems = []
    if made[0][0] != made[1][0]:
        problems.append("the two builds give different programs")
    if made[0][1] != made[1][1]:
        problems.append("the two builds give different zips")
    with open(args.program, "rb") as f:
        if f.read() != made[0][0]:
            problems.append("the program under test differs from a clean release build")
    return problems


def check_install(args, scratch):
    subprocess.run([args.cmake, "--install", args.build, "--prefix", scratch], check=True,
                   capture_output=True)
    wanted = ["bin/halvek", "share/man/man1/halvek.1", "share/doc/halvek/README.md",
              "share/doc/halvek/dump.log"]
    problems = ["%s was not installed" % f for f in wanted
                if not os.path.isfile(os.path.join(scratch, f))]
    if not problems and not os.access(os.path.join(scratch, "bin/halvek"), os.X_OK):
        problems.append("bin/halvek is not executable")
    if not problems:
        with open(os.path.join(scratch, "share/man/man1/halvek.1")) as page:
            if '"halvek %s"' % args.version not in page.readline():
                problems.append("the man page does not name version " + args.version)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["zip", "install", "reproducible"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack")
    parser.add_argument("--cmake")
    parser.add_argument("--program")
    parser.add_argument("--version")
    parser.add_argument("--source")
    parser.add_argument("--toolchain")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="halvek-release-") as scratch:
        check = {"zip": check_zip, "install": check_install, "reproducible": check_reproducible}
        problems = check[args.what](args, scratch)
    for problem in problems:
        print("FAIL:", problem)
    print("FAILED" if problems else "the %s holds what it should" % args.what)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
