"""Logs as Windows saves "Unicode" text: the image of the same text in one byte a character."""
from .common import FULL, OK, Case, console, make_log, values_log
from .trust import FULL_SIZE, ONE_DAMAGED

# What a user types before the reading script, in a console of another language.
CYRILLIC_PROMPT = "C:\\Users\\Иван>P_K_dovrin.cmd\r\n"


def wide_log_cases():
    """Logs saved by each way Windows has, and one with a damaged value on line 100: (what, log,
    the image, what the run prints after "Writing to file:")."""
    log, image = values_log(65536)
    cases = [("saved as " + encoding, make_log.stored(log, encoding), image, FULL)
             for encoding in make_log.ENCODINGS if encoding != "one-byte"]
    cases.append(("cmd /u after a Cyrillic prompt",
                  CYRILLIC_PROMPT.encode("utf-16-le") + make_log.stored(log, "utf-16-no-mark"),
                  image, FULL))
    # Line 100 is the 97th line of values: three lines of header before them.
    lines = log.split(b"\r\n")
    high_digit = lines[99].index(b"=") + 1
    lines[99] = lines[99][:high_digit] + b"g" + lines[99][high_digit + 1:]
    damaged = b"\r\n".join(lines)
    damaged_image = bytearray(image)
    damaged_image[96 * 16] &= 0x0F
    cases.append(("PowerShell's > with a damaged value on line 100",
                  make_log.stored(damaged, "utf-16"), bytes(damaged_image),
                  OK + FULL_SIZE + ONE_DAMAGED % 100))
    return cases


class WideLogs(Case):

    def test_logs_as_windows_saves_them(self):
        for what, log, image, outcome in wide_log_cases():
            with self.subTest(case=what):
                self.put("dump.log", log)
                self.assertConsole(self.run_program("dump.log"),
                                   console("dump.log", "sf_image.bin", outcome))
                self.assertEqual(self.read("sf_image.bin"), image)
