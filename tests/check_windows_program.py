#!/usr/bin/env python3
"""Checks that Halvek.exe is what a bare 32-bit Windows runs: a PE32 console program for the
Intel 386 that imports system DLLs only, with the C++ runtime linked in."""
import re
import subprocess
import sys

# DLLs that every Windows has; anything else would have to be shipped beside the program.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
               "shell32.dll", "ws2_32.dll"}


def main():
    objdump, program = sys.argv[1:3]
    headers = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                             text=True).stdout
    problems = []
    if "file format pei-i386" not in headers:
        problems.append("not an Intel 386 PE file")
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", headers, re.M):
        problems.append("not PE32")
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", headers, re.M):
        problems.append("not a console program")
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    if not dlls:
        problems.append("no import table found")
    for dll in dlls:
        if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-"):
            problems.append("imports " + dll + ", which a bare Windows does not have")
    print("imports:", ", ".join(dlls))
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
