"""What the release packers share: SHA256SUMS in the layout of `sha256sum -b`, which
`sha256sum -c` reads back, and the list of release files beside which it is written."""
import hashlib
import os
import re


def sha256sums(contents):
    """SHA256SUMS for {name: bytes}, in name order."""
    return b"".join(b"%s *%s\n" % (hashlib.sha256(contents[name]).hexdigest().encode(),
                                   name.encode()) for name in sorted(contents))


def is_release_file(name, version):
    """The files a release of `version` is made of: the Windows zip, the Linux tarball and the
    Debian package."""
    v = re.escape(version)
    return re.fullmatch(r"halvek-%s-win32\.zip|halvek-%s-linux-[^/]+\.tar\.gz|"
                        r"halvek_%s-[0-9]+_[^/]+\.deb" % (v, v, v), name) is not None


def write_folder_sums(folder, version, made):
    """Writes folder/SHA256SUMS for the release files of `version` in the folder and those in
    `made` ({name: bytes}), which CPack puts there only after its packing scripts have run."""
    # The folder may be new: a workflow makes it whichever runs first.
    os.makedirs(folder, exist_ok=True)
    contents = {}
    for name in os.listdir(folder):
        if is_release_file(name, version) and name not in made:
            with open(os.path.join(folder, name), "rb") as f:
                contents[name] = f.read()
    contents.update(made)
    with open(os.path.join(folder, "SHA256SUMS"), "wb") as f:
        f.write(sha256sums(contents))
