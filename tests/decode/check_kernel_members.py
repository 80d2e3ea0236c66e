#!/usr/bin/env python3
"""Builds tests/decode/incomplete_kernel.cc whole, which must compile, and without each member
that a kernel must provide, which must fail with a message that names the member.

    python3 check_kernel_members.py COMPILER SOURCE_DIR
"""
import re
import subprocess
import sys


def compile_kernel(compiler, source_dir, left_out):
    command = [compiler, "-std=c++17", "-fsyntax-only", "-I", source_dir + "/src",
               source_dir + "/tests/decode/incomplete_kernel.cc"]
    if left_out:
        command.append("-DLEAVE_OUT_" + left_out)
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)


def main():
    compiler, source_dir = sys.argv[1:3]
    with open(source_dir + "/tests/decode/incomplete_kernel.cc") as source:
        members = re.findall(r"#ifndef LEAVE_OUT_(\w+)", source.read())
    failures = []
    whole = compile_kernel(compiler, source_dir, None)
    if whole.returncode != 0:
        failures.append("the whole kernel does not build:\n" + whole.stderr)
    for member in members:
        built = compile_kernel(compiler, source_dir, member)
        # A type or constant is named as such; a function as it is called, "name(".
        named = re.search(r"a kernel needs (`%s`|%s\b)" % (member, member), built.stderr)
        if built.returncode == 0 or not named:
            failures.append("without %s: %s" % (
                member, "it builds" if built.returncode == 0 else "no message names it"))
    print("%d members, each left out once" % len(members))
    for failure in failures:
        print("FAIL", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
