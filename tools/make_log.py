#!/usr/bin/env python3
"""Makes synthetic KORVEN logs: a flash read-out as the reading script prints it, with the
address in front of each line, 16 values a line and CR LF line ends.

The image bytes come from SHA-256 over a seed and a counter, so the same arguments always give
the same log on any machine. The bundled examples/dump.log is

    python3 tools/make_log.py --size 65536 --out examples/dump.log

With --encoding it writes the same text as Windows saves "Unicode" text: utf-16 as PowerShell's
">" and Notepad's "Unicode" do (little-endian, with the byte order mark), utf-16-be as Notepad's
"Unicode big endian", utf-16-no-mark as "cmd /u", utf-32 as PowerShell's "-Encoding UTF32", and
utf-8-mark as Notepad's "UTF-8 with BOM". Each gives the same image as the one-byte log.
"""
import argparse
import hashlib

VALUES_PER_LINE = 16
PART_SIZE = 1 << 20
HEADER = (b"KORVEN serial flash read-out (synthetic, made by tools/make_log.py)\r\n"
          b"Flash: serial, read in pages of 256 bytes\r\n"
          b"\r\n")
TRAILER = b"\r\nRead-out ended.\r\n"
_VALUE_TEXT = [b"=%02X" % value for value in range(256)]
# How each encoding stores the text (which is ASCII), and the bytes that go before it.
ENCODINGS = {
    "one-byte": ("ascii", b""),
    "utf-16": ("utf-16-le", b"\xff\xfe"),
    "utf-16-be": ("utf-16-be", b"\xfe\xff"),
    "utf-16-no-mark": ("utf-16-le", b""),
    "utf-32": ("utf-32-le", b"\xff\xfe\x00\x00"),
    "utf-32-be": ("utf-32-be", b"\x00\x00\xfe\xff"),
    "utf-8-mark": ("ascii", b"\xef\xbb\xbf"),
}


def image_parts(size, seed=1):
    """The image of `size` bytes for `seed`, a megabyte at a time."""
    for start in range(0, size, PART_SIZE):
        length = min(PART_SIZE, size - start)
        blocks = (hashlib.sha256(b"%d:%d" % (seed, start + 32 * i)).digest()
                  for i in range((length + 31) // 32))
        yield b"".join(blocks)[:length]


def image_bytes(size, seed=1):
    return b"".join(image_parts(size, seed))


def log_lines(parts):
    """The log text of the image given in `parts`, a line at a time, header and trailer too."""
    yield HEADER
    address = 0
    for part in parts:
        for offset in range(0, len(part), VALUES_PER_LINE):
            chunk = part[offset:offset + VALUES_PER_LINE]
            yield b"%08X: " % address + b"".join(_VALUE_TEXT[b] for b in chunk) + b"\r\n"
            address += len(chunk)
    yield TRAILER


def log_text(image):
    return b"".join(log_lines([image]))


def stored(text, encoding, with_mark=True):
    """`text`, bytes of ASCII, stored as `encoding` (a key of ENCODINGS), with the bytes that
    go before it where `with_mark`."""
    codec, mark = ENCODINGS[encoding]
    return (mark if with_mark else b"") + text.decode("ascii").encode(codec)


def main():
    # The whole first paragraph: its first line alone stops mid-sentence.
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("--size", type=int, default=65536, help="image size in bytes")
    parser.add_argument("--seed", type=int, default=1, help="which image of that size")
    parser.add_argument("--out", required=True, help="where to write the log")
    parser.add_argument("--image", help="where to write the image that the log must give")
    parser.add_argument("--encoding", choices=ENCODINGS, default="one-byte",
                        help="how the text is stored (default: one byte a character)")
    args = parser.parse_args()
    if args.size < 0:
        parser.error("--size must not be negative")

    image_file = open(args.image, "wb") if args.image else None

    def parts_kept():
        for part in image_parts(args.size, args.seed):
            if image_file:
                image_file.write(part)
            yield part

    with open(args.out, "wb") as log:
        # The mark once, then a thousand lines at a time: little memory for a long log.
        log.write(stored(b"", args.encoding))
        lines = []
        for line in log_lines(parts_kept()):
            lines.append(line)
            if len(lines) == 1000:
                log.write(stored(b"".join(lines), args.encoding, with_mark=False))
                lines = []
        log.write(stored(b"".join(lines), args.encoding, with_mark=False))
    if image_file:
        image_file.close()


if __name__ == "__main__":
    main()
