#!/usr/bin/env python3
"""Packs the Linux release from the installed files: the tarball
halvek-<version>-linux-<processor>.tar.gz and the Debian package halvek_<version>-1_<arch>.deb,
so that the same files always give the same tarball and package, byte for byte (one time for
every entry and every gzip header, entries in name order, owner root, plain access rights), and
writes SHA256SUMS for the release files in the package folder.

    python3 tools/release_linux.py --files STAGING --top halvek-1.2.0-linux-x86_64 \\
        --version 1.2.0 --time 1766361600 --maintainer "Name <address>" --strip strip \\
        --doc doc --news NEWS.md --architecture amd64 --tarball OUT.tar.gz \\
        --folder build/package

For a cross build, --architecture is the target's and --libraries the folder of its C library
(/usr/aarch64-linux-gnu/lib), where dpkg-shlibdeps finds the libraries that the program links.
A program linked statically (no NEEDED) gets no Depends; --c-library names the libc.a linked
into it, whose Debian package and version the notice of the GNU C Library, LICENSE.glibc in the
tarball and a paragraph of the package's copyright, gives.
"""
import argparse
import datetime
import email.utils
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

from release_files import sha256sums, write_folder_sums

# The Debian revision of the package: the first packaging of each version.
DEBIAN_REVISION = "1"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gzipped(data, when):
    """gzip -9n, but with `when` as the header's time."""
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=when) as z:
        z.write(data)
    return out.getvalue()


def fill(template, values):
    text = read(template).decode()
    for key, value in values.items():
        text = text.replace("@%s@" % key, value)
    return text.encode()


def stripped_program(strip, program):
    """The program as Debian ships it: no symbols, no compiler notes (dh_strip's options)."""
    with tempfile.TemporaryDirectory(prefix="halvek-strip-") as scratch:
        copy = os.path.join(scratch, "halvek")
        shutil.copyfile(program, copy)
        subprocess.run([strip, "--remove-section=.comment", "--remove-section=.note", copy],
                       check=True)
        return read(copy)


def machine_readable_copyright(licence, maintainer, libc_notice=None):
    """debian/copyright in the machine-readable format, with the MIT (Expat) text of LICENSE;
    for a program that holds the GNU C Library, a paragraph of its own for the program, under
    both licences, with the library's notice, and the LGPL-2.1+ as Debian names it."""
    lines = licence.decode().splitlines()
    notice = next(i for i, line in enumerate(lines) if line.startswith("Copyright (c) "))
    holder = lines[notice][len("Copyright (c) "):]
    body = "\n".join(lines[notice + 1:])
    paragraphs = [" " + "\n ".join(p.splitlines()) for p in body.strip().split("\n\n")]
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: halvek\n"
            "Upstream-Contact: %s\n"
            "\n"
            "Files: *\n"
            "Copyright: %s\n"
            "License: Expat\n"
            "%s\n" % (maintainer, holder, "\n .\n".join(paragraphs)) +
            (libc_paragraphs(libc_notice, holder) if libc_notice else "")).encode()


def field_text(text):
    """Text as the continuation lines of a field: each line indented, an empty one as " ."."""
    return "\n".join(" " + line if line else " ." for line in text.rstrip("\n").split("\n"))


def libc_paragraphs(notice, holder):
    """The program's paragraph: its own code is Halvek's holders', the library in it is glibc's."""
    return ("\n"
            "Files: usr/bin/halvek\n"
            "Copyright: %s\n"
            " %s\n"
            "License: Expat and LGPL-2.1+\n"
            "Comment:\n"
            "%s\n"
            "\n"
            "License: LGPL-2.1+\n"
            "%s\n" % (holder, GLIBC_COPYRIGHT, field_text(notice), field_text(LGPL_21_PLUS)))


# The holders of the GNU C Library.
GLIBC_COPYRIGHT = "Free Software Foundation, Inc., and the other authors of the GNU C Library"
# The grant of the GNU C Library, and where Debian keeps the licence's text.
LGPL_21_PLUS = """\
This library is free software; you can redistribute it and/or modify it
under the terms of the GNU Lesser General Public License as published by
the Free Software Foundation; either version 2.1 of the License, or (at
your option) any later version.

This library is distributed in the hope that it will be useful, but
WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY
or FITNESS FOR A PARTICULAR PURPOSE. See the GNU Lesser General Public
License for more details.

On Debian systems, the complete text of the GNU Lesser General Public
License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.
"""
# The licence's text, which the tarball carries whole.
LGPL_21_TEXT = "/usr/share/common-licenses/LGPL-2.1"


def needed_libraries(program):
    """The shared libraries that the program names (NEEDED): none for a static program."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]",
                      run_text(["readelf", "--dynamic", "--wide", program]))


def is_static_pie(program):
    """A static program that is position-independent (ET_DYN), as -static-pie links it; a
    plain static one is ET_EXEC."""
    return "DYN (" in run_text(["readelf", "--file-header", "--wide", program])


def libc_source(c_library):
    """(Debian package of libc.a, its version, the glibc source version it is built from).
    Debian's own build is from the glibc source of the same version; a cross library package
    (libc6-dev-arm64-cross 2.36-8cross1, from cross-toolchain-base) is built from the glibc
    source whose version it carries before "cross"."""
    owner = run_text(["dpkg", "-S", os.path.realpath(c_library)]).split(":")[0]
    fields = run_text(["dpkg-query", "-W", "-f", "${Version}\n${source:Package}\n"
                       "${source:Version}\n", owner]).splitlines()
    version, source, source_version = fields
    if source == "glibc":
        return owner, version, source_version
    found = re.fullmatch(r"(.+)cross[0-9]+", version)
    if not found:
        raise SystemExit("%s %s is built from %s, not from a glibc source that its version "
                         "names" % (owner, version, source))
    return owner, version, found.group(1)


def libc_notice(doc, c_library):
    package, package_version, glibc = libc_source(c_library)
    return fill(os.path.join(doc, "libc-notice.in"), {
        "GLIBC_VERSION": glibc, "GLIBC_VERSION_URL": glibc.replace("+", "%2B"),
        "LIBRARY_PACKAGE": package, "LIBRARY_PACKAGE_VERSION": package_version}).decode(), glibc


def make_tarball(path, top, files, when):
    """files: {name: (bytes, mode)}, all in one folder `top`."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        def add(name, mode, data=None):
            info = tarfile.TarInfo(name)
            info.mtime = when
            info.mode = mode
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
        add(top, 0o755)
        for name in sorted(files):
            data, mode = files[name]
            add(top + "/" + name, mode, data)
    data = gzipped(raw.getvalue(), when)
    with open(path, "wb") as f:
        f.write(data)
    return data


def glibc_needed(program):
    """The newest GLIBC_ symbol version that the program asks of the C library, as "2.34"."""
    versions = run_text(["readelf", "--version-info", "--wide", program])
    found = re.findall(r"Name: GLIBC_([0-9]+(?:\.[0-9]+)+)", versions)
    if not found:
        raise SystemExit("the program asks no GLIBC version of the C library")
    return max(found, key=lambda v: tuple(int(n) for n in v.split(".")))


def run_text(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def shared_library_depends(scratch, program, args):
    """The Depends that the program's libraries call for: the packages that hold them, as
    dpkg-shlibdeps finds them for the target's architecture, and of the C library the version
    of the newest symbol that the program uses. (For a cross build dpkg-shlibdeps knows only the
    cross library package, whose shlibs give its own version, not the program's need, and it
    names each package with its architecture, which a Depends on the package's own architecture
    leaves out.) It wants a debian/control and the program under debian/<package>/."""
    with open(os.path.join(scratch, "debian", "control"), "w") as f:
        f.write("Source: halvek\n\nPackage: halvek\nArchitecture: any\n")
    command = ["dpkg-architecture", "-a" + args.architecture, "-c", "dpkg-shlibdeps", "-O"]
    if args.libraries:
        command.append("-l" + args.libraries)
    out = run_text(command + ["-e" + os.path.relpath(program, scratch)], cwd=scratch)
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            depends = []
            for item in line[len("shlibs:Depends="):].split(","):
                package = re.sub(r":%s\b" % re.escape(args.architecture), "", item.strip())
                if re.match(r"libc6\b", package):
                    package = "libc6 (>= %s)" % glibc_needed(program)
                depends.append(package)
            return ", ".join(depends)
    raise SystemExit("dpkg-shlibdeps gave no Depends for the program")


def lintian_overrides(program):
    """What lintian says of a static program, which is no fault here: a static-pie program is
    ET_DYN with no NEEDED, which lintian takes for a shared library without its libraries; a
    plain static one it names as such. Each architecture draws one of the two, and only that one
    is overridden, so that no override goes unused."""
    tag = "shared-library-lacks-prerequisites" if is_static_pie(program) else \
        "statically-linked-binary"
    return ("# The program is linked statically, the C library and all, so that one package\n"
            "# installs and runs on every Debian release from 11 on, and on the systems made\n"
            "# from them, whatever their C library: it needs nothing of the system.\n"
            "halvek: %s [usr/bin/halvek]\n" % tag).encode()


def make_deb(folder, files, args, glibc=None):
    """files: {path below /: (bytes, mode)}; glibc, the version of the glibc source linked into
    a static program. Returns (name, bytes) of the package."""
    version = args.version + "-" + DEBIAN_REVISION
    architecture = args.architecture
    name = "halvek_%s_%s.deb" % (version, architecture)
    with tempfile.TemporaryDirectory(prefix="halvek-deb-") as scratch:
        root = os.path.join(scratch, "debian", "halvek")
        for path, (data, mode) in files.items():
            target = os.path.join(root, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            os.chmod(target, mode)
        program = os.path.join(root, "usr/bin/halvek")
        # A static program asks nothing of the system; Built-Using names, as Debian's policy asks
        # of a package that holds a library's code, the source of the C library within.
        relations = ""
        if needed_libraries(program):
            relations = "Depends: %s\n" % shared_library_depends(scratch, program, args)
        if glibc:
            relations += "Built-Using: glibc (= %s)\n" % glibc
        # Installed-Size in KiB, as dpkg-gencontrol counts it: each file rounded up to 1 KiB,
        # and 1 KiB for each folder.
        folders = {os.path.dirname(p) for p in files}
        folders = {"/".join(f.split("/")[:i + 1]) for f in folders for i in range(f.count("/") + 1)}
        size = sum((len(d) + 1023) // 1024 for d, _ in files.values()) + len(folders)
        control_dir = os.path.join(root, "DEBIAN")
        os.makedirs(control_dir)
        with open(os.path.join(control_dir, "control"), "wb") as f:
            f.write(fill(os.path.join(args.doc, "debian-control.in"), {
                "VERSION": version, "ARCHITECTURE": architecture, "MAINTAINER": args.maintainer,
                "INSTALLED_SIZE": str(size), "RELATIONS": relations}))
        with open(os.path.join(control_dir, "md5sums"), "wb") as f:
            f.write(b"".join(b"%s  %s\n" % (hashlib.md5(files[p][0]).hexdigest().encode(),
                                            p.encode()) for p in sorted(files)))
        for path in [control_dir] + [os.path.join(control_dir, n) for n in os.listdir(control_dir)]:
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        for top, dirs, names in os.walk(root):
            os.chmod(top, 0o755)
            for entry in [top] + [os.path.join(top, n) for n in names]:
                os.utime(entry, (args.time, args.time), follow_symlinks=False)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(args.time))
        # One compressor thread: xz gives the same stream on any machine.
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--threads-max=1", "--build",
                        root, os.path.join(folder, name)], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        return name, read(os.path.join(folder, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", required=True, help="the files as installed (bin/, share/)")
    parser.add_argument("--top", required=True, help="the folder the tarball unpacks into")
    parser.add_argument("--version", required=True)
    parser.add_argument("--time", type=int, required=True, help="seconds since 1970, UTC")
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("--strip", required=True)
    parser.add_argument("--doc", required=True, help="the folder of the package's templates")
    parser.add_argument("--news", required=True, help="NEWS.md, the upstream changelog")
    parser.add_argument("--architecture", required=True, help="the target's Debian architecture")
    parser.add_argument("--libraries", help="the folder of the target's C library (cross build)")
    parser.add_argument("--c-library", help="the libc.a linked into a static program")
    parser.add_argument("--tarball", required=True, help="where the tarball goes")
    parser.add_argument("--folder", required=True,
                        help="where the package, the tarball and SHA256SUMS go")
    args = parser.parse_args()

    program_path = os.path.join(args.files, "bin", "halvek")
    program = stripped_program(args.strip, program_path)
    manual = read(os.path.join(args.files, "share", "man", "man1", "halvek.1"))
    docs = os.path.join(args.files, "share", "doc", "halvek")
    readme, licence, sample = (read(os.path.join(docs, n))
                               for n in ["README.md", "LICENSE", "dump.log"])

    tar_files = {"halvek": (program, 0o755), "halvek.1": (manual, 0o644),
                 "README.md": (readme, 0o644), "LICENSE": (licence, 0o644),
                 "dump.log": (sample, 0o644)}
    static = not needed_libraries(program_path)
    notice, glibc = None, None
    if static:
        if not args.c_library:
            raise SystemExit("the program is static: --c-library must name the libc.a in it")
        notice, glibc = libc_notice(args.doc, args.c_library)
        tar_files["LICENSE.glibc"] = (notice.encode() + b"\n\n" + read(LGPL_21_TEXT), 0o644)
    tar_files["SHA256SUMS"] = (sha256sums({n: d for n, (d, _) in tar_files.items()}), 0o644)
    tarball = make_tarball(args.tarball, args.top, tar_files, args.time)

    # The newest changelog entry is dated by the commit it is built from.
    date = email.utils.format_datetime(
        datetime.datetime.fromtimestamp(args.time, datetime.timezone.utc))
    changelog = fill(os.path.join(args.doc, "debian-changelog.in"), {
        "VERSION": args.version + "-" + DEBIAN_REVISION, "MAINTAINER": args.maintainer,
        "DATE": date})
    deb_files = {
        "usr/bin/halvek": (program, 0o755),
        "usr/share/man/man1/halvek.1.gz": (gzipped(manual, args.time), 0o644),
        # Documents as Debian compresses them: gzip -9n, dated by the commit.
        "usr/share/doc/halvek/README.md.gz": (gzipped(readme, args.time), 0o644),
        "usr/share/doc/halvek/changelog.gz": (gzipped(read(args.news), args.time), 0o644),
        "usr/share/doc/halvek/copyright": (machine_readable_copyright(licence, args.maintainer,
                                                                      notice), 0o644),
        "usr/share/doc/halvek/changelog.Debian.gz": (gzipped(changelog, args.time), 0o644),
        "usr/share/doc/halvek/examples/dump.log": (sample, 0o644),
    }
    if static:
        deb_files["usr/share/lintian/overrides/halvek"] = (lintian_overrides(program_path), 0o644)
    os.makedirs(args.folder, exist_ok=True)
    # CPack copies the tarball into its own package folder; the release folder may be another.
    tarball_name = os.path.basename(args.tarball)
    with open(os.path.join(args.folder, tarball_name), "wb") as f:
        f.write(tarball)
    deb_name, deb = make_deb(args.folder, deb_files, args, glibc)
    write_folder_sums(args.folder, args.version, {tarball_name: tarball, deb_name: deb})


if __name__ == "__main__":
    main()
