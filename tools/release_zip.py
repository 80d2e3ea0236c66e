#!/usr/bin/env python3
"""Packs the release zip so that the same files always give the same zip, byte for byte: the
entries in name order under one top folder, each with one fixed time and the access rights 0644,
nothing of the machine or the user that packed it, and SHA256SUMS for the files beside them,
with the CR LF line ends that the Notepad of every Windows shows as lines (the sums beside
the release files keep LF). With --folder, also writes SHA256SUMS for the release files in
that folder.

    python3 tools/release_zip.py --files STAGING --top halvek-1.2.0-win32 --time 1766361600 \\
        --out halvek-1.2.0-win32.zip [--folder build/package --version 1.2.0]
"""
import argparse
import os
import time
import zipfile

from release_files import sha256sums, write_folder_sums

# DOS times start in 1980.
EARLIEST_ZIP_TIME = 315532800


def entry(name, when):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(when, EARLIEST_ZIP_TIME))[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    # Unix rights, so that unzip gives files that everyone may read; no owner is recorded.
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", required=True, help="the folder whose files go in")
    parser.add_argument("--top", required=True, help="the folder the zip unpacks into")
    parser.add_argument("--time", type=int, required=True, help="seconds since 1970, UTC")
    parser.add_argument("--out", required=True)
    parser.add_argument("--folder", help="the package folder that gets SHA256SUMS")
    parser.add_argument("--version", help="the version whose release files the sums cover")
    args = parser.parse_args()
    names = sorted(name for name in os.listdir(args.files)
                   if name != "SHA256SUMS" and os.path.isfile(os.path.join(args.files, name)))
    contents = {}
    for name in names:
        with open(os.path.join(args.files, name), "rb") as f:
            contents[name] = f.read()
    # `sha256sum -c` reads CR LF lines as well.
    contents["SHA256SUMS"] = sha256sums(contents).replace(b"\n", b"\r\n")
    with zipfile.ZipFile(args.out, "w") as package:
        for name in sorted(contents):
            package.writestr(entry(args.top + "/" + name, args.time), contents[name],
                             compresslevel=9)
    if args.folder:
        with open(args.out, "rb") as f:
            write_folder_sums(args.folder, args.version, {os.path.basename(args.out): f.read()})


if __name__ == "__main__":
    main()
