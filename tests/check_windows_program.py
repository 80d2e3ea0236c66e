#!/usr/bin/env python3
"""Checks that Halvek.exe is what a bare 32-bit Windows runs, from Windows XP on: a PE32 console
program for the Intel 386 that imports KERNEL32 and msvcrt only, with the C++ runtime linked
in, no function that Windows XP lacks, and the manifest and version resource that Windows and
Explorer read."""
import re
import subprocess
import sys

# The DLLs that the program may import: two that every Windows has, with nothing else loaded
# at its start (USER32, for one, would bring in the window system).
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# Functions of Windows Vista and later that compilers' runtimes are known to call; on Windows XP
# a program importing one of them does not start.
NEWER_THAN_XP = {
    "GetTickCount64", "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
    "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "TryAcquireSRWLockExclusive",
    "TryAcquireSRWLockShared", "InitializeConditionVariable", "SleepConditionVariableCS",
    "SleepConditionVariableSRW", "WakeConditionVariable", "WakeAllConditionVariable",
    "InitOnceExecuteOnce", "InitOnceBeginInitialize", "InitOnceComplete",
    "GetFileInformationByHandleEx", "SetFileInformationByHandle", "GetFinalPathNameByHandleW",
    "CreateSymbolicLinkW", "CreateFile2", "GetSystemTimePreciseAsFileTime", "FlsAlloc",
    "FlsFree", "FlsGetValue", "FlsSetValue", "GetLocaleInfoEx", "LCMapStringEx",
    "CompareStringEx", "GetUserDefaultLocaleName", "GetCurrentProcessorNumber",
    "QueryFullProcessImageNameW", "CancelIoEx", "CreateEventExW", "CreateMutexExW",
    "CreateSemaphoreExW", "GetErrorMode", "WaitOnAddress", "WakeByAddressSingle",
}
# Resource types: 16 the version, 24 the manifest.
RT_VERSION = 0x10
RT_MANIFEST = 0x18
MANIFEST_PARTS = [b'level="asInvoker"', b"<ws2:longPathAware>true</ws2:longPathAware>",
                  b"{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Windows Vista
                  b"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
                  b"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
                  b"{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
                  b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]  # Windows 10 and 11


def utf16(text):
    return text.encode("utf-16-le")


def main():
    objdump, program, version = sys.argv[1:4]
    headers = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                             text=True).stdout
    with open(program, "rb") as f:
        content = f.read()
    problems = []
    if "file format pei-i386" not in headers:
        problems.append("not an Intel 386 PE file")
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", headers, re.M):
        problems.append("not PE32")
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", headers, re.M):
        problems.append("not a console program")
    for field in ["MajorOSystemVersion", "MajorSubsystemVersion"]:
        found = re.search(r"^%s\s+(\d+)" % field, headers, re.M)
        if not found or int(found.group(1)) > 5:
            problems.append("%s is beyond Windows XP's 5" % field)
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    if not dlls:
        problems.append("no import table found")
    for dll in dlls:
        if dll.lower() not in SYSTEM_DLLS:
            problems.append("imports " + dll + ", beyond KERNEL32 and msvcrt")
    imported = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", headers, re.M))
    for function in sorted(imported & NEWER_THAN_XP):
        problems.append("imports %s, which Windows XP does not have" % function)

    # The resource types: the entries of the top level of the resource directory.
    type_ids = {int(i, 16) for i in re.findall(r"^[0-9a-f]+   Entry: ID: 0x([0-9a-f]+)", headers,
                                               re.M)}
    if RT_MANIFEST not in type_ids:
        problems.append("no manifest resource")
    if RT_VERSION not in type_ids:
        problems.append("no version resource")
    problems += ["the manifest lacks " + part.decode() for part in MANIFEST_PARTS
                 if part not in content]
    for name, value in [("ProductName", "Halvek"), ("FileVersion", version),
                        ("ProductVersion", version), ("OriginalFilename", "Halvek.exe")]:
        if not re.search(re.escape(utf16(name)) + b"(\0\0)+" + re.escape(utf16(value)),
                         content):
            problems.append("the version resource lacks %s %s" % (name, value))
    if utf16("FileDescription") not in content:
        problems.append("the version resource lacks a FileDescription")

    print("imports:", ", ".join(dlls), "-", len(imported), "functions")
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
