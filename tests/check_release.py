#!/usr/bin/env python3
"""Checks what a user gets: the Windows zip, the Linux tarball and the Debian package that CPack
makes, that builds of the same commit in other folders give the same files, the files that
`cmake --install` puts in place on Linux, the banner's version, and that every message the
program can print is explained in the README, the README.txt of the zip and the man page.
What is made is made afresh in a scratch folder."""
import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from release_files import is_release_file, sha256sums  # noqa: E402

# The banner as the program prints it for every 1.2.x release.
BANNER_1_2 = ("\n"
              "KORVEN log to Seagate serial flash image (binary) converter v1.2.\n"
              "Input: KORVEN log from script 'P_K_dovrin.cmd'.\n"
              "Output: binary ROM image.\n"
              "\n")
UTF8_BOM = b"\xef\xbb\xbf"
# The processor in the name of the Linux tarball, by Debian architecture, where they differ.
TARBALL_PROCESSOR = {"amd64": "x86_64"}


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def make_packages(cpack, build, scratch):
    run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", scratch])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def commit_time(args):
    """The time that every date of the release must be: SOURCE_DATE_EPOCH when it is set, else
    the time of the last commit of the source."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(run(["git", "log", "-1", "--format=%ct"], cwd=args.source, text=True).stdout)


def check_folder_sums(folder, version):
    """The package folder's SHA256SUMS covers exactly its release files, with the right sums."""
    names = sorted(n for n in os.listdir(folder) if is_release_file(n, version))
    expected = sha256sums({n: read(os.path.join(folder, n)) for n in names})
    if read(os.path.join(folder, "SHA256SUMS")) != expected:
        return ["the package folder's SHA256SUMS does not match %s" % names]
    return []


def check_windows_text(name, data):
    """A text for Notepad: UTF-8, CR LF line ends and nothing else; beyond ASCII, the byte order
    mark, without which the Notepad of older Windows reads it in the ANSI code page."""
    problems = []
    body = data[len(UTF8_BOM):] if data.startswith(UTF8_BOM) else data
    try:
        body.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("%s is not UTF-8" % name)
    if not body.isascii() and not data.startswith(UTF8_BOM):
        problems.append("%s goes beyond ASCII without a byte order mark" % name)
    if body.replace(b"\r\n", b"").count(b"\n") or body.replace(b"\r\n", b"").count(b"\r"):
        problems.append("%s has a line end that is not CR LF" % name)
    if not body.endswith(b"\r\n"):
        problems.append("%s does not end with a line end" % name)
    return problems


def check_zip(args, scratch):
    # Into a release folder that does not exist yet, as on a fresh clone.
    release = os.path.join(scratch, "not-yet", "package")
    run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", scratch,
         "-D", "CPACK_HALVEK_RELEASE_FOLDER=" + release])
    name = "halvek-%s-win32" % args.version
    when = commit_time(args)
    problems = []
    with zipfile.ZipFile(os.path.join(release, name + ".zip")) as package:
        entries = sorted(e for e in package.namelist() if not e.endswith("/"))
        files = ["Halvek.exe", "LICENSE.txt", "README.txt", "SHA256SUMS", "dump.log"]
        expected = [name + "/" + f for f in files]
        if entries != expected:
            return ["the zip holds %s, not %s" % (entries, expected)]
        for info in package.infolist():
            if info.external_attr >> 16 != 0o100644:
                problems.append("%s has the mode %o, not 0644" % (info.filename,
                                                                 info.external_attr >> 16))
            # DOS times have a resolution of two seconds.
            if info.date_time != tuple(time.gmtime(when - when % 2)[:6]):
                problems.append("%s is dated %s, not by the commit" % (info.filename,
                                                                      info.date_time))
        if package.read(name + "/Halvek.exe") != read(args.program):
            problems.append("the zip's Halvek.exe is not the program just built")
        licence = read(os.path.join(ROOT, "LICENSE"))
        if package.read(name + "/LICENSE.txt") != licence.replace(b"\n", b"\r\n"):
            problems.append("LICENSE.txt is not LICENSE with CR LF line ends")
        for text in ["LICENSE.txt", "README.txt", "SHA256SUMS"]:
            problems += check_windows_text(text, package.read(name + "/" + text))
        sums = package.read(name + "/SHA256SUMS")
        expected_sums = sha256sums({f: package.read(name + "/" + f)
                                    for f in files if f != "SHA256SUMS"})
        if sums != expected_sums.replace(b"\n", b"\r\n"):
            problems.append("SHA256SUMS does not match the files:\n" + sums.decode())
        problems += version_resource_problems(package.read(name + "/Halvek.exe"),
                                              licence.decode())
        unpacked = os.path.join(scratch, "unpacked")
        package.extractall(unpacked)
    # The sums as a Linux user checks them, CR LF line ends and all.
    checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                             cwd=os.path.join(unpacked, name), capture_output=True, text=True)
    if checked.returncode != 0:
        problems.append("sha256sum -c fails on the zip's SHA256SUMS:\n" + checked.stdout +
                        checked.stderr)
    return problems + check_folder_sums(release, args.version)


def version_resource_problems(program, licence):
    """The version resource names the holders of the copyright as the licence does: Explorer
    shows CompanyName and LegalCopyright on the Details tab. Each is a UTF-16LE string of the
    resource, its key and then, after the padding to four bytes, its value."""
    found = re.search(r"^Copyright \(c\) ([0-9]{4}(?:-[0-9]{4})?) (.+)$", licence, re.M)
    if not found:
        return ["LICENSE has no line \"Copyright (c) YEAR HOLDERS\""]
    problems = []
    for key, value in [("CompanyName", found.group(2)),
                       ("LegalCopyright", "Copyright (c) %s %s" % found.groups())]:
        string = re.escape((key + "\0").encode("utf-16-le")) + b"(?:\0\0)?" + \
            re.escape((value + "\0").encode("utf-16-le"))
        if not re.search(string, program):
            problems.append("Halvek.exe's version resource lacks %s %r" % (key, value))
    return problems


# How each architecture's program is linked: position-independent where the toolchain can
# start a static program so (rcrt1.o), plain static where it cannot.
STATIC_PIE_ARCHITECTURES = {"amd64", "arm64"}
# What lintian says of each kind of static program, and so what the package overrides.
STATIC_TAG = {True: "shared-library-lacks-prerequisites", False: "statically-linked-binary"}
# The files of the program's own code in the link map: its libraries and its object files.
OWN_CODE = re.compile(r"(?:^|/)(?:libhalvek_\w+\.a\(|CMakeFiles/halvek\w*\.dir/)")


def map_references(link_map):
    """{symbol: [the files that use it]}, from the cross reference table of a link map
    (-Wl,-Map,--cref): each symbol with the file that defines it, then those that use it."""
    text = link_map[link_map.index("Cross Reference Table"):]
    users, symbol = {}, None
    for line in text.splitlines()[3:]:
        if not line.strip():
            continue
        if not line[0].isspace():
            symbol = line.split()[0]
            users[symbol] = []
        elif symbol is not None:
            users[symbol].append(line.strip())
    return users


def elf_problems(path, label, static_pie, link_map=None):
    """Stripped, linked statically, and hardened as Debian builds programs. A static program has
    no dynamic symbols to show what its code calls: the link map shows it instead, for the
    program as built (link_map), which the caller has shown to be the one packaged."""
    problems = []
    sections = run(["readelf", "-SW", path], text=True).stdout
    if ".symtab" in sections or ".debug" in sections:
        problems.append("%s is not stripped" % label)
    header = run(["readelf", "-hdlW", path], text=True).stdout
    if "(NEEDED)" in header or "INTERP" in header:
        problems.append("%s asks for shared libraries or a loader:\n%s" % (label, header))
    if "GNU_RELRO" not in header:
        problems.append("%s is not built with -z relro" % label)
    if static_pie:
        # The dynamic section of a static-pie program is its own start's: it relocates itself.
        for needle, what in [("DYN (Position-Independent Executable file)", "-static-pie"),
                             ("Flags: NOW PIE", "-z now")]:
            if needle not in header:
                problems.append("%s is not built with %s" % (label, what))
    elif "EXEC (Executable file)" not in header or "There is no dynamic section" not in header:
        # Nothing of a plain static program is bound at run time: -z now has nothing to do.
        problems.append("%s is not a plain static program:\n%s" % (label, header))
    if link_map is not None:
        users = map_references(link_map)
        for symbols, what in [(["__stack_chk_fail"], "-fstack-protector-strong"),
                              ([s for s in users if re.fullmatch(r"__\w+_chk", s)],
                               "-D_FORTIFY_SOURCE=2")]:
            if not any(OWN_CODE.search(f) for s in symbols for f in users.get(s, [])):
                problems.append("the program's own code is not built with %s" % what)
    return problems


def run_in_empty_root(program, scratch, label, emulator=()):
    """Runs the program in a folder that holds it and the sample log alone, with no environment:
    entered with chroot when this is root and the program is this processor's; through the
    emulator, given no folder of the target's libraries, otherwise. Gives the problems, the
    image and how it ran."""
    folder = os.path.join(scratch, "empty-root-" + label)
    os.makedirs(folder)
    shutil.copy(program, os.path.join(folder, "halvek"))
    shutil.copyfile(os.path.join(ROOT, "examples", "dump.log"), os.path.join(folder, "dump.log"))
    # No environment, so no PATH: each command by its full path.
    if not emulator and os.geteuid() == 0:
        command, cwd, how = [shutil.which("chroot"), folder, "/halvek", "dump.log"], None, "chroot"
    else:
        command = [shutil.which(emulator[0]), *emulator[1:]] if emulator else []
        command, cwd = [*command, "./halvek", "dump.log"], folder
        how = "%s with no -L" % " ".join(emulator) if emulator else "no chroot (not root)"
    out = subprocess.run(command, cwd=cwd, env={}, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60).stdout
    if b"OK: Conversion ended fine.\nOutput file size: 65536 (0x10000) bytes (64 KiB).\n" \
            not in out:
        return ["the %s program does not run in an empty root (%s):\n%s" %
                (label, how, out.decode(errors="replace"))], b"", how
    return [], read(os.path.join(folder, "sf_image.bin")), how


def convert_sample(program, scratch, label, emulator=()):
    """Runs `program` (through `emulator`, when it is built for another processor) on the sample
    log; gives the problems and the image."""
    folder = os.path.join(scratch, "run-" + label)
    os.makedirs(folder)
    shutil.copyfile(os.path.join(ROOT, "examples", "dump.log"), os.path.join(folder, "dump.log"))
    out = subprocess.run([*emulator, os.path.abspath(program), "dump.log"], cwd=folder,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60).stdout
    if b"OK: Conversion ended fine.\nOutput file size: 65536 (0x10000) bytes (64 KiB).\n" \
            not in out:
        return ["the %s program did not convert the sample log:\n%s" % (label, out.decode())], b""
    return [], read(os.path.join(folder, "sf_image.bin"))


def deb_date_problems(deb, when):
    """Every member of the package's ar archive and every entry of its files is dated `when`."""
    problems = []
    data = read(deb)
    place = len(b"!<arch>\n")
    while place < len(data):
        header = data[place:place + 60]
        if int(header[16:28]) != when:
            problems.append("the package's member %s is not dated by the commit" %
                            header[:16].decode().strip())
        place += 60 + int(header[48:58]) + int(header[48:58]) % 2
    files = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                           capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(files)) as tar:
        problems += ["%s in the package is not dated by the commit" % m.name
                     for m in tar.getmembers() if m.mtime != when]
    return problems


def check_linux(args, scratch):
    """The tarball and the Debian package: their files, the program stripped and hardened,
    lintian's verdict, and the packaged program converting the sample log."""
    missing = [tool for tool in ["lintian", "dpkg-deb", "dpkg-shlibdeps", "readelf"]
               if shutil.which(tool) is None]
    if missing:
        return ["%s not installed (Debian packages lintian, dpkg-dev, binutils)" %
                ", ".join(missing)]
    folder = args.folder
    if folder is None:
        folder = os.path.join(scratch, "package")
        make_packages(args.cpack, args.build, folder)
    version = args.version
    names = os.listdir(folder)
    # The folder may hold the release files of several architectures; these are this one's.
    architecture = args.architecture or run(["dpkg", "--print-architecture"],
                                            text=True).stdout.strip()
    deb_name = "halvek_%s-1_%s.deb" % (version, architecture)
    tarball_name = "halvek-%s-linux-%s.tar.gz" % (version, TARBALL_PROCESSOR.get(architecture,
                                                                               architecture))
    if deb_name not in names or tarball_name not in names:
        return ["the package folder holds %s, not %s and %s" % (sorted(names), deb_name,
                                                               tarball_name)]
    deb, tarball = os.path.join(folder, deb_name), os.path.join(folder, tarball_name)
    problems = check_folder_sums(folder, version)
    if args.folder is not None:
        problems += ["the package folder holds %s, which is no release file" % n for n in names
                     if n != "SHA256SUMS" and not is_release_file(n, version)]
    when = commit_time(args)
    manual = read(os.path.join(args.build, "halvek.1")) if args.build else None

    top = tarball_name[:-len(".tar.gz")]
    files = ["LICENSE", "LICENSE.glibc", "README.md", "SHA256SUMS", "dump.log", "halvek",
             "halvek.1"]
    with tarfile.open(tarball) as tar:
        members = tar.getmembers()
        if sorted(m.name for m in members) != sorted([top] + [top + "/" + f for f in files]):
            return problems + ["the tarball holds %s" % [m.name for m in members]]
        content = {m.name[len(top) + 1:]: tar.extractfile(m).read() for m in members if m.isfile()}
        for m in members:
            mode = 0o755 if m.isdir() or m.name.endswith("/halvek") else 0o644
            if m.mode != mode or m.uid or m.gid:
                problems.append("%s in the tarball is %o %d:%d" % (m.name, m.mode, m.uid, m.gid))
            if m.mtime != when:
                problems.append("%s in the tarball is not dated by the commit" % m.name)
    if content["SHA256SUMS"] != sha256sums({f: content[f] for f in files if f != "SHA256SUMS"}):
        problems.append("the tarball's SHA256SUMS does not match its files")
    if content["LICENSE"] != read(os.path.join(ROOT, "LICENSE")):
        problems.append("the tarball's LICENSE is not the licence")
    if manual is not None and content["halvek.1"] != manual:
        problems.append("the tarball's man page is not the one built")

    fields = run(["dpkg-deb", "-f", deb], text=True).stdout
    for field in ["Section: utils\n", "Priority: optional\n", "Built-Using: glibc (= ",
                  "Package: halvek\n", "Version: %s-1\n" % version,
                  "Architecture: %s\n" % architecture, "Multi-Arch: foreign\n"]:
        if field not in fields:
            problems.append("the package's control lacks %r" % field)
    if re.search(r"^(?:Pre-)?Depends:", fields, re.M):
        problems.append("the package depends on other packages:\n" + fields)
    built_using = re.search(r"^Built-Using: glibc \(= ([^)]+)\)$", fields, re.M)
    glibc = built_using.group(1) if built_using else "?"
    problems += libc_notice_problems(content["LICENSE.glibc"].decode(), glibc,
                                     "the tarball's LICENSE.glibc")
    lgpl = read("/usr/share/common-licenses/LGPL-2.1")
    if not content["LICENSE.glibc"].endswith(b"\n\n" + lgpl):
        problems.append("the tarball's LICENSE.glibc does not end with the LGPL-2.1's text")
    description = fields[fields.index("Description:"):].splitlines()
    if len(description) < 3:
        problems.append("the package has no extended description")
    problems += deb_date_problems(deb, when)
    unpacked = os.path.join(scratch, "unpacked")
    run(["dpkg-deb", "-x", deb, unpacked])
    listing = sorted(os.path.relpath(os.path.join(d, f), unpacked)
                     for d, _, fs in os.walk(unpacked) for f in fs)
    wanted = ["usr/bin/halvek", "usr/share/doc/halvek/README.md.gz",
              "usr/share/doc/halvek/changelog.Debian.gz", "usr/share/doc/halvek/changelog.gz",
              "usr/share/doc/halvek/copyright", "usr/share/doc/halvek/examples/dump.log",
              "usr/share/lintian/overrides/halvek", "usr/share/man/man1/halvek.1.gz"]
    if listing != wanted:
        return problems + ["the package holds %s" % listing]
    doc = os.path.join(unpacked, "usr/share/doc/halvek")
    copyright_file = read(os.path.join(doc, "copyright")).decode()
    licence = read(os.path.join(ROOT, "LICENSE")).decode()
    licence_words = licence[licence.index("\nPermission"):].split()
    # The paragraph of the Expat licence, before the program's own.
    expat = copyright_file.split("\n\nFiles: usr/bin/halvek\n")[0]
    if not copyright_file.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                     "copyright-format/1.0/\n") or \
            expat.replace(" .\n", "").split()[-len(licence_words):] != licence_words:
        problems.append("the package's copyright is not the licence in the machine-readable "
                        "format:\n" + copyright_file)
    # The program's own paragraph: both licences, the library's notice, Debian's LGPL-2.1.
    own = re.search(r"^Files: usr/bin/halvek\n(?:.+\n)*?License: Expat and LGPL-2\.1\+\n"
                    r"Comment:\n((?: .*\n)+)", copyright_file, re.M)
    if own is None or "\nLicense: LGPL-2.1+\n" not in copyright_file or \
            "/usr/share/common-licenses/LGPL-2.1" not in copyright_file:
        problems.append("the package's copyright has no paragraph for the GNU C Library in the "
                        "program:\n" + copyright_file)
    else:
        notice = "\n".join("" if line == " ." else line[1:]
                           for line in own.group(1).rstrip("\n").split("\n"))
        problems += libc_notice_problems(notice, glibc, "the package's copyright")
    # The program is Halvek's own code as much as the library's: both hold its copyright.
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
    holders = re.search(r"^Files: usr/bin/halvek\nCopyright: (.*\n(?: .*\n)*)", copyright_file,
                        re.M)
    if holders is None or holder not in [line.strip() for line in holders.group(1).split("\n")]:
        problems.append("the package's copyright does not name %r for usr/bin/halvek:\n%s" %
                        (holder, copyright_file))
    # Documents gzipped as Debian does (gzip -9n): no name, the commit's date in the header.
    for name, source in [("README.md.gz", "README.md"), ("changelog.gz", "NEWS.md")]:
        packed = read(os.path.join(doc, name))
        if gzip.decompress(packed) != read(os.path.join(ROOT, source)):
            problems.append("the package's %s is not %s" % (name, source))
        if packed[3] & 0x08 or int.from_bytes(packed[4:8], "little") != when or packed[8] != 2:
            problems.append("the package's %s is not gzipped -9n, dated by the commit" % name)
    changelog = gzip.decompress(read(os.path.join(doc, "changelog.Debian.gz"))).decode()
    if not changelog.startswith("halvek (%s-1) " % version):
        problems.append("the changelog does not start with this version:\n" + changelog)
    page = gzip.decompress(read(os.path.join(unpacked, "usr/share/man/man1/halvek.1.gz")))
    if manual is not None and page != manual:
        problems.append("the package's man page is not the one built")
    packaged = os.path.join(unpacked, "usr/bin/halvek")
    if read(packaged) != content["halvek"]:
        problems.append("the package and the tarball hold different programs")
    static_pie = architecture in STATIC_PIE_ARCHITECTURES
    link_map = None
    if args.program and args.build:
        # The packaged program is the one built, stripped as release_linux.py strips it; the
        # link map of that build then tells what its code calls.
        link_map = read(os.path.join(args.build, "halvek.map")).decode()
        stripped = os.path.join(scratch, "halvek-stripped")
        shutil.copyfile(args.program, stripped)
        run([args.strip or "strip", "--remove-section=.comment", "--remove-section=.note",
             stripped])
        if read(stripped) != read(packaged):
            problems.append("the packaged program is not the one built, stripped")
    problems += elf_problems(packaged, "the packaged program", static_pie, link_map)
    overrides = read(os.path.join(unpacked, "usr/share/lintian/overrides/halvek")).decode()
    tags = [line for line in overrides.splitlines() if line and not line.startswith("#")]
    if tags != ["halvek: %s [usr/bin/halvek]" % STATIC_TAG[static_pie]] or \
            not overrides.startswith("# "):
        problems.append("the lintian overrides are not the one of a %s program, with why:\n%s" %
                        ("static-pie" if static_pie else "static", overrides))

    # No error and no warning, not even pedantic ones, but the one that concerns uploads to
    # Debian's own archive.
    # Nor any note (an override that nothing uses is one); the override is shown as such.
    # Nor any note (an override that nothing uses is one). The override, shown as such, is the
    # only other line.
    lintian = subprocess.run(["lintian", "--pedantic", "--display-info", "--show-overrides",
                              "--fail-on", "none",
                              "--suppress-tags", "initial-upload-closes-no-bugs", deb],
                             capture_output=True, text=True)
    print("lintian:", lintian.stdout.strip() or "nothing to report")
    said = [line for line in lintian.stdout.splitlines() if not line.startswith("N: ")]
    if said != ["O: halvek: %s [usr/bin/halvek]" % STATIC_TAG[static_pie]] or \
            lintian.returncode != 0:
        problems.append("lintian finds fault with the package:\n" + lintian.stdout +
                        lintian.stderr)

    more, image = convert_sample(packaged, scratch, "packaged", args.emulator)
    problems += more
    from_tarball = os.path.join(scratch, "halvek-from-tarball")
    with open(from_tarball, "wb") as f:
        f.write(content["halvek"])
    os.chmod(from_tarball, 0o755)
    for program, label in [(packaged, "packaged"), (from_tarball, "tarball")]:
        more, bare_image, how = run_in_empty_root(program, scratch, label, args.bare_emulator)
        print("the %s program in an empty root (%s): %s" % (label, how,
                                                            "fails" if more else "converts"))
        problems += more
        if not more and bare_image != image:
            problems.append("the %s program gives another image in an empty root" % label)
    if args.program and not more:
        more, built_image = convert_sample(args.program, scratch, "built", args.emulator)
        problems += more
        if image != built_image:
            problems.append("the packaged program and the one built give different images")
    return problems


def libc_notice_problems(notice, glibc, label):
    """The notice of the GNU C Library names the version linked in (the package's Built-Using),
    where its source is, its licence, and that the program's own source lets one link again."""
    problems = []
    for needle in ["Debian's build of glibc %s\n" % glibc,
                   "Debian's source package glibc, version %s," % glibc,
                   "https://snapshot.debian.org/package/glibc/%s/" % glibc.replace("+", "%2B"),
                   "GNU Lesser General Public License", "version 2.1",
                   "under the MIT licence", "link it with a changed\ncopy of the library"]:
        if needle not in notice:
            problems.append("%s lacks %r:\n%s" % (label, needle, notice))
    return problems


def configure_and_pack(cmake, cpack, source, build, preset):
    """The release of `preset` built from `source` in `build`, packed into build/package."""
    run([cmake, "--preset", preset, "-B", build, "-DBUILD_TESTING=OFF"], cwd=source)
    run([cmake, "--build", build, "--target", "halvek"])
    make_packages(cpack, build, os.path.join(source, "build", "package"))


def release_files(folder, version):
    return {n: read(os.path.join(folder, n)) for n in os.listdir(folder)
            if is_release_file(n, version) or n == "SHA256SUMS"}


def compare(made, labels):
    problems = []
    first = made[0]
    for other, label in zip(made[1:], labels[1:]):
        if sorted(other) != sorted(first):
            problems.append("%s gives %s, %s gives %s" % (labels[0], sorted(first), label,
                                                         sorted(other)))
        for name in sorted(set(first) & set(other)):
            if first[name] != other[name]:
                problems.append("%s and %s give different %s" % (labels[0], label, name))
    return problems


def check_clones(args, scratch):
    """Two clones of the commit in folders of different names give the same release files, and
    the same as --folder, made by the build under test."""
    made, labels = [], []
    for folder in ["one", "a-second-clone-in-a-longer-folder"]:
        clone = os.path.join(scratch, folder)
        run(["git", "clone", "--quiet", "--no-hardlinks", args.source, clone])
        for preset in args.presets:
            configure_and_pack(args.cmake, args.cpack, clone, os.path.join(clone, "build", preset),
                               preset)
        made.append(release_files(os.path.join(clone, "build", "package"), args.version))
        labels.append("the clone in " + clone)
    if args.folder:
        made.append({n: d for n, d in release_files(args.folder, args.version).items()
                     if n in made[0]})
        labels.append(args.folder)
    for name, data in sorted(made[0].items()):
        print("%s %s" % (hashlib.sha256(data).hexdigest(), name))
    return compare(made, labels)


def check_reproducible(args, scratch):
    """Two clean builds of the release in folders of different names give the same program and
    the same release files, byte for byte, and the same program as the build under test."""
    made = []
    programs = []
    for folder in ["one", "a-second-build-in-a-longer-folder"]:
        build = os.path.join(scratch, folder)
        run([args.cmake, "--preset", args.presets[0], "-B", build, "-DBUILD_TESTING=OFF"],
            cwd=args.source)
        run([args.cmake, "--build", build, "--target", "halvek"])
        make_packages(args.cpack, build, os.path.join(build, "package"))
        programs.append(read(os.path.join(build, os.path.basename(args.program))))
        made.append(release_files(os.path.join(build, "package"), args.version))
    problems = compare(made, ["the first build", "the second"])
    if programs[0] != programs[1]:
        problems.append("the two builds give different programs")
    if read(args.program) != programs[0]:
        problems.append("the program under test differs from a clean release build")
    return problems


def check_install(args, scratch):
    run([args.cmake, "--install", args.build, "--prefix", scratch])
    wanted = ["bin/halvek", "share/man/man1/halvek.1", "share/doc/halvek/README.md",
              "share/doc/halvek/LICENSE", "share/doc/halvek/dump.log"]
    problems = ["%s was not installed" % f for f in wanted
                if not os.path.isfile(os.path.join(scratch, f))]
    if not problems and not os.access(os.path.join(scratch, "bin/halvek"), os.X_OK):
        problems.append("bin/halvek is not executable")
    if not problems:
        with open(os.path.join(scratch, "share/man/man1/halvek.1")) as page:
            title = page.readline()
        date = time.strftime("%Y-%m-%d", time.gmtime(commit_time(args)))
        if title != '.TH HALVEK 1 "%s" "halvek %s" "User Commands"\n' % (date, args.version):
            problems.append("the man page's title does not give the commit's date %s and "
                            "version %s: %s" % (date, args.version, title))
    return problems


def banner_of(command):
    out = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=60).stdout.replace(b"\r\n", b"\n").decode()
    return out[:out.index("Output: binary ROM image.\n\n") + 27] if "Output:" in out else out


def check_banner(args, scratch):
    """The banner names the major and minor version of the project: the text of every 1.2.x
    release exactly, and for another version that version; a copy of the source with its
    version changed to 7.3.5 is built to show the banner follows it."""
    problems = []
    major, minor = args.version.split(".")[:2]
    banner = banner_of([*args.emulator, args.program])
    expected = BANNER_1_2 if args.version.startswith("1.2.") else \
        BANNER_1_2.replace("v1.2.", "v%s.%s." % (major, minor))
    if banner != expected:
        problems.append("version %s gives the banner %r, not %r" % (args.version, banner,
                                                                    expected))
    copy = os.path.join(scratch, "source")
    shutil.copytree(args.source, copy, ignore=shutil.ignore_patterns("build", ".git"))
    lists = os.path.join(copy, "CMakeLists.txt")
    with open(lists) as f:
        text = f.read()
    changed = re.sub(r"project\(halvek VERSION [0-9.]+", "project(halvek VERSION 7.3.5", text)
    with open(lists, "w") as f:
        f.write(changed)
    build = os.path.join(scratch, "build")
    toolchain = ["-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain] if args.toolchain else []
    run([args.cmake, "-S", copy, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF", *toolchain],
        env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
    run([args.cmake, "--build", build, "--target", "halvek"])
    other = banner_of([*args.emulator, os.path.join(build, "halvek"), "--help"])
    if other != BANNER_1_2.replace("v1.2.", "v7.3."):
        problems.append("version 7.3.5 gives the banner %r" % other)
    return problems


# The words that open the program's messages: its outcomes, its warnings and its usage line.
MESSAGE_WORDS = ("ERROR: ", "WARNING: ", "OK: ", "Usage: ")
# A run of adjacent C string literals, with the macros that may stand between them (PRIu64).
LITERALS = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*(?:[A-Za-z_]\w*\s*)?"(?:[^"\\\n]|\\.)*")*')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"|([A-Za-z_]\w*)')
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "?": "?"}
# A printf conversion, and what it prints.
CONVERSION = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l|j|z|t|L)?([diouxXsc%])")
PRINTED = {"d": "[0-9]+", "i": "[0-9]+", "u": "[0-9]+", "o": "[0-7]+", "x": "[0-9a-f]+",
           "X": "[0-9A-F]+", "s": ".+", "c": ".", "%": "%"}


def literal_text(run_of_literals):
    """The text of adjacent literals, a PRI macro (PRIu64) standing for its conversion letter
    and any other macro for a string."""
    text = ""
    for literal, macro in LITERAL.findall(run_of_literals):
        if macro:
            found = re.fullmatch(r"PRI([diouxX])(?:8|16|32|64|MAX|PTR)", macro)
            text += found.group(1) if found else "%s"
        else:
            text += re.sub(r"\\(x[0-9A-Fa-f]{2}|.)", lambda m: chr(int(m.group(1)[1:], 16))
                           if m.group(1).startswith("x") else ESCAPES[m.group(1)], literal)
    return text


def program_messages(source):
    """Every message line in the program's sources, as printf formats."""
    messages = set()
    for folder, _, names in os.walk(os.path.join(source, "src")):
        for name in names:
            if not name.endswith((".cc", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                code = re.sub(r"//[^\n]*|/\*.*?\*/", "", f.read(), flags=re.S)
            for run_of_literals in LITERALS.findall(code):
                for line in literal_text(run_of_literals).split("\n"):
                    if line.startswith(MESSAGE_WORDS):
                        messages.add(line)
    return sorted(messages)


def message_pattern(message):
    """A pattern for the message as printed: each conversion stands for what it prints."""
    pattern, end = "", 0
    for found in CONVERSION.finditer(message):
        pattern += re.escape(message[end:found.start()]) + PRINTED[found.group(1)]
        end = found.end()
    return re.compile(pattern + re.escape(message[end:]))


def plain_troff(line):
    """The text of a man page line as it shows, for the requests and escapes the page uses."""
    line = re.sub(r"^\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+", "", line)
    line = re.sub(r"\\f(?:\(..|\[[^]]*\]|.)", "", line)
    for escape, text in [("\\-", "-"), ("\\(en", "\u2013"), ("\\%", ""), ("\\&", ""),
                         ("\\ ", " "), ("\\e", "\\")]:
        line = line.replace(escape, text)
    return line.strip('"') if line.startswith('"') and line.endswith('"') else line


def check_messages(args, scratch):
    """Every message that the program can print stands, exactly as printed (with an example
    for each number in it), in the README (as code), in the Windows README.txt (on a line of
    its own) and in the man page (on a line of its own)."""
    docs = {}
    with open(os.path.join(args.source, "README.md"), encoding="utf-8") as f:
        docs["README.md"] = re.findall(r"`([^`\n]+)`", f.read())
    with open(os.path.join(args.source, "doc", "README-windows.txt.in"), encoding="utf-8") as f:
        docs["README.txt"] = [line.strip() for line in f]
    with open(os.path.join(args.source, "doc", "halvek.1.in"), encoding="utf-8") as f:
        docs["the man page"] = [plain_troff(line.rstrip("\n")) for line in f]
    messages = program_messages(args.source)
    problems = [] if messages else ["no message found in the program's sources"]
    for message in messages:
        pattern = message_pattern(message)
        for doc, texts in docs.items():
            if not any(pattern.fullmatch(text) for text in texts):
                problems.append("%s does not give the message %r" % (doc, message))
    print("%d messages, each in %s" % (len(messages), ", ".join(docs)))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["zip", "linux", "install", "reproducible", "clones",
                                         "banner", "messages"])
    parser.add_argument("--build")
    parser.add_argument("--cpack")
    parser.add_argument("--cmake")
    parser.add_argument("--program")
    parser.add_argument("--version")
    parser.add_argument("--source", default=ROOT)
    parser.add_argument("--folder", help="check the release files here instead of making them")
    parser.add_argument("--presets", nargs="*", default=[],
                        help="the configure presets whose release files are compared")
    parser.add_argument("--architecture", help="the Debian architecture of the package checked")
    parser.add_argument("--emulator", action="append", default=[],
                        help="what runs the program here (qemu-arm), one word each")
    parser.add_argument("--toolchain", help="the CMake toolchain file of a cross build")
    parser.add_argument("--bare-emulator", action="append", default=[],
                        help="what runs a static program of the target with nothing of its "
                             "system (qemu-arm, with no -L), one word each")
    parser.add_argument("--strip", help="the target's strip, as the release uses it")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="halvek-release-") as scratch:
        check = {"zip": check_zip, "linux": check_linux, "install": check_install,
                 "reproducible": check_reproducible, "clones": check_clones,
                 "banner": check_banner, "messages": check_messages}
        problems = check[args.what](args, scratch)
    for problem in problems:
        print("FAIL:", problem)
    print("FAILED" if problems else "the %s check passed" % args.what)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
