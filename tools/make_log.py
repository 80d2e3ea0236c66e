#!/usr/bin/env python3
"""Makes synthetic KORVEN logs: a flash read-out as the reading script prints it, with the
address in front of each line, 16 values a line and CR LF line ends.

The image bytes come from SHA-256 over a seed and a counter, so the same arguments always give
the same log on any machine. The bundled examples/dump.log is

    python3 tools/make_log.py --size 65536 --out examples/dump.log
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


def main():
    # The whole first paragraph: its first line alone stops mid-sentence.
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("--size", type=int, default=65536, help="image size in bytes")
    parser.add_argument("--seed", type=int, default=1, help="which image of that size")
    parser.add_argument("--out", required=True, help="where to write the log")
    parser.add_argument("--image", help="where to write the image that the log must give")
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
        log.writelines(log_lines(parts_kept()))
    if image_file:
        image_file.close()


if __name__ == "__main__":
    main()
