#!/usr/bin/env python3
"""Checks what a user gets: the Windows zip that CPack makes, or the files that `cmake --install`
puts in place on Linux. Each is made afresh in a scratch folder."""
import argparse
import os
import subprocess
import sys
import tempfile
import zipfile


def check_zip(args, scratch):
    subprocess.run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B",
                    scratch], check=True, capture_output=True)
    name = "halvek-%s-win32" % args.version
    with zipfile.ZipFile(os.path.join(scratch, name + ".zip")) as package:
        entries = sorted(e for e in package.namelist() if not e.endswith("/"))
        expected = sorted(name + "/" + f for f in ["Halvek.exe", "README.md", "dump.log"])
        problems = [] if entries == expected else ["the zip holds %s, not %s" % (entries, expected)]
        with open(args.program, "rb") as built:
            if not problems and package.read(name + "/Halvek.exe") != built.read():
                problems.append("the zip's Halvek.exe is not the program just built")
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
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["zip", "install"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack")
    parser.add_argument("--cmake")
    parser.add_argument("--program")
    parser.add_argument("--version")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="halvek-release-") as scratch:
        problems = (check_zip if args.what == "zip" else check_install)(args, scratch)
    for problem in problems:
        print("FAIL:", problem)
    print("FAILED" if problems else "the %s holds what it should" % args.what)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
