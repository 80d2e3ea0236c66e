"""Conversions that go fine into images that cannot be trusted as they are."""
import os
import re

from .common import Case, INCOMPLETE, OK, UNABLE_TO_OPEN_OUTPUT, console, make_log, values_log


def lines_before(log, position):
    """The number of lines that end in `log` before `position`: LF, CR LF and CR alone each
    end one."""
    head = log[:position]
    return head.count(b"\r") + head.count(b"\n") - head.count(b"\r\n")


def marks_in(log):
    return [m.start() for m in re.finditer(b"=", log)]


BLANK = b"WARNING: Every byte of the image is %02X: the flash looks blank or unread.\n"
ONE_DAMAGED = b"WARNING: 1 damaged value in the log, on line %d.\n"
DAMAGED = b"WARNING: %d damaged values in the log, the first on line %d.\n"
FULL_SIZE = b"\nOutput file size: 65536 (0x10000) bytes (64 KiB).\n"


def trust_cases():
    """Logs that convert, but into images that cannot be trusted as they are: (what, log, the
    image, what the run prints after "OK: Conversion ended fine.")."""
    clean_log, clean_image = values_log(65536)
    marks = marks_in(clean_log)
    # The serial line damaged three values: a G for the low digit of value 1000, the low digit
    # of value 2000 lost, a stray mark before value 3000. Each of the first two keeps only its
    # high digit; the stray mark opens a value that the next mark drops.
    serial = bytearray(clean_log)
    serial[marks[3000]:marks[3000]] = b"="
    del serial[marks[2000] + 2]
    serial[marks[1000] + 2] = ord("G")
    serial = bytes(serial)
    serial_image = bytearray(clean_image)
    serial_image[1000] &= 0xF0
    serial_image[2000] &= 0xF0
    # A flash read as zeros, with one value damaged into a zero as well.
    zeros = bytearray(make_log.log_text(bytes(65536)))
    zeros[marks_in(bytes(zeros))[777] + 1] = ord("x")
    zeros = bytes(zeros)
    # A log in small letters: every digit a to f counts as 0.
    small = clean_log.lower()
    small_image = bytes((b >> 4 if b >> 4 < 10 else 0) * 16 + (b & 15 if b & 15 < 10 else 0)
                        for b in clean_image)
    small_damaged = [at for at in marks_in(small) if not small[at + 1:at + 3].isdigit()]
    return [
        ("a flash of FF", make_log.log_text(b"\xff" * 65536), b"\xff" * 65536,
         FULL_SIZE + BLANK % 0xFF),
        ("a flash of 00", make_log.log_text(bytes(65536)), bytes(65536), FULL_SIZE + BLANK % 0),
        ("1024 alike bytes are only a small image", make_log.log_text(b"\xff" * 1024),
         b"\xff" * 1024, b"\nOutput file size: 1024 (0x400) bytes .\n" + INCOMPLETE),
        ("1025 alike bytes", make_log.log_text(bytes(1025)), bytes(1025),
         b"\nOutput file size: 1025 (0x401) bytes (1 KiB).\n" + INCOMPLETE + BLANK % 0),
        ("damage on the serial line", serial, bytes(serial_image),
         FULL_SIZE + DAMAGED % (3, lines_before(serial, marks[1000]) + 1)),
        ("blank, and one value damaged", zeros, bytes(65536),
         FULL_SIZE + BLANK % 0 + ONE_DAMAGED % (lines_before(zeros, marks_in(zeros)[777]) + 1)),
        ("a log in small letters", small, small_image,
         FULL_SIZE + DAMAGED % (len(small_damaged), lines_before(small, small_damaged[0]) + 1)),
    ]


class Trust(Case):
    """A conversion that went fine says when its image cannot be trusted as it is; the bytes are
    those of the log all the same."""

    def test_doubtful_images_are_reported(self):
        for what, log, image, report in trust_cases():
            with self.subTest(case=what):
                self.put("dump.log", log)
                out = self.run_program("dump.log")
                self.assertConsole(out, console("dump.log", "sf_image.bin", OK + report))
                self.assertEqual(self.read("sf_image.bin"), image)

    def test_a_failed_conversion_reports_nothing_more(self):
        self.put("dump.log", b"=3f=a0\r\n=FF=FF\r\n")  # damaged values, which go unreported
        os.mkdir(self.at("sf_image.bin"))
        self.assertConsole(self.run_program("dump.log"),
                           console("dump.log", "sf_image.bin", UNABLE_TO_OPEN_OUTPUT))
