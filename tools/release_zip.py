#!/usr/bin/env python3
"""Packs the release zip so that the same files always give the same zip, byte for byte: the
entries in name order under one top folder, each with one fixed time and plain access rights,
nothing of the machine or the user that packed it, and SHA256SUMS for the files beside them.

    python3 tools/release_zip.py --files STAGING --top halvek-1.2.0-win32 --time 1766361600 \\
        --out halvek-1.2.0-win32.zip
"""
import argparse
import hashlib
import os
import time
import zipfile


def entry(name, when):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(when)[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0  # MS-DOS: no Unix owner or rights recorded
    info.external_attr = 0
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", required=True, help="the folder whose files go in")
    parser.add_argument("--top", required=True, help="the folder the zip unpacks into")
    parser.add_argument("--time", type=int, required=True, help="seconds since 1970, UTC")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    names = sorted(name for name in os.listdir(args.files)
                   if name != "SHA256SUMS" and os.path.isfile(os.path.join(args.files, name)))
    contents = {}
    for name in names:
        with open(os.path.join(args.files, name), "rb") as f:
            contents[name] = f.read()
    # The layout of sha256sum -b, which `sha256sum -c` reads back.
    contents["SHA256SUMS"] = b"".join(b"%s *%s\n" % (hashlib.sha256(contents[n]).hexdigest()
                                                     .encode(), n.encode()) for n in names)
    with zipfile.ZipFile(args.out, "w") as package:
        for name in sorted(contents):
            package.writestr(entry(args.top + "/" + name, args.time), contents[name],
                             compresslevel=9)


if __name__ == "__main__":
    main()
