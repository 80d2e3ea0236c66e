"""A run from its start to its end: the console, the image beside the log, and what stops a
run before any work."""
import os
import re
import resource
import shutil
import socket
import subprocess
import unittest

from . import common
from .common import (BANNER, BANNER_LINES, Case, EMPTY, FULL, INCOMPLETE, IS_ROOT, LINE_END,
                     NO_MEMORY, OK, OLDER_IMAGE, ONE_BYTE, PROMPT, ROOT, SEP, UNABLE_TO_OPEN_INPUT,
                     UNABLE_TO_OPEN_OUTPUT, UNABLE_TO_WRITE, WINDOWS, console, make_log,
                     native_path, run_as_nobody, values_log)

# The locales to run the names in any language under: on Windows each gives the system another
# ANSI code page (1252, 1251, 932, 936), in which no file name outside it could be passed before.
NAME_LOCALES = (["C.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"] if WINDOWS else
                ["C.UTF-8"])


class Cli(Case):

    def test_complete_image_line_by_line(self):
        log, image = values_log(65536)
        self.put("dump.log", log)
        lines = self.run_program("dump.log").split(LINE_END)
        self.assertEqual(lines, [
            b"",
            *BANNER_LINES,
            b"",
            b"Working with file:",
            b"dump.log",
            b"",
            b"Writing to file:",
            b"sf_image.bin",
            b"",
            b"OK: Conversion ended fine.",
            b"Output file size: 65536 (0x10000) bytes (64 KiB).",
            b"",
            b"Press any key to exit.",
        ])
        self.assertEqual(self.read("sf_image.bin"), image)
        self.assertEqual(self.images_in_tree(), ["sf_image.bin"])

    def test_size_verdicts(self):
        cases = [
            (0, b"0 (0x0) bytes .\n" + INCOMPLETE + EMPTY),
            (1, b"1 (0x1) bytes .\n" + INCOMPLETE),
            (1024, b"1024 (0x400) bytes .\n" + INCOMPLETE),
            (1025, b"1025 (0x401) bytes (1 KiB).\n" + INCOMPLETE),
            (65535, b"65535 (0xffff) bytes (63 KiB).\n" + INCOMPLETE),
            (65536, b"65536 (0x10000) bytes (64 KiB).\n"),
            (131072, b"131072 (0x20000) bytes (128 KiB).\n" + INCOMPLETE),
        ]
        for count, verdict in cases:
            with self.subTest(values=count):
                log, image = values_log(count, seed=count)
                self.put("dump.log", log)
                out = self.run_program("dump.log")
                self.assertConsole(
                    out,
                    console("dump.log", "sf_image.bin", OK + b"\nOutput file size: " + verdict))
                self.assertEqual(self.read("sf_image.bin"), image)

    def test_bundled_sample_is_the_generated_image(self):
        shutil.copy(os.path.join(ROOT, "examples", "dump.log"), self.at("dump.log"))
        self.assertEqual(self.read("dump.log"), make_log.log_text(make_log.image_bytes(65536)))
        out = self.run_program("dump.log")
        self.assertConsole(out, console("dump.log", "sf_image.bin", FULL))
        self.assertEqual(self.read("sf_image.bin"), make_log.image_bytes(65536))

    def test_no_argument(self):
        out = self.run_program()
        self.assertConsole(
            out, BANNER + b"ERROR: no input filename.\nUsage: Halvek.exe dump.log\n" + PROMPT)
        self.assertEqual(os.listdir(self.dir), [])

    def test_only_the_first_argument_counts(self):
        self.put("dump.log", b"=12=34\r\n")
        out = self.run_program("dump.log", "other.log", "third")
        self.assertConsole(
            out,
            console("dump.log", "sf_image.bin",
                    OK + b"\nOutput file size: 2 (0x2) bytes .\n" + INCOMPLETE))
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])

    def test_ctrl_z_in_the_log_is_text_like_any_other(self):
        log, image = values_log(65536)
        self.put("dump.log", log.replace(b"\r\n", b"\r\n\x1a", 7))
        self.assertConsole(self.run_program("dump.log"), console("dump.log", "sf_image.bin", FULL))
        self.assertEqual(self.read("sf_image.bin"), image)

    def test_image_goes_beside_the_log(self):
        # The program runs in work/; an older image stands in each folder around the logs, and
        # only the one beside the log may change.
        for folder in ["", "work", "work/logs", "work/logs/a"]:
            self.put(os.path.join(folder, "sf_image.bin"), OLDER_IMAGE)
        self.put("work/logs/a/dump.log", b"=5A\r\n")
        self.put("work/dump.log", b"=7E\r\n")
        # A log whose full path is beyond the 260 characters of MAX_PATH on Windows.
        deep = "/".join(["d%02d-%s" % (i, "x" * 40) for i in range(7)])
        self.put("work/" + deep + "/dump.log", b"=D3\r\n")
        self.assertGreater(len(native_path(self.at("work", deep, "dump.log"))), 260)
        cases = [
            # log path as typed, image path printed, folder where the image lands, its byte
            (native_path(self.at("work", "logs", "a", "dump.log")),
             native_path(self.at("work", "logs", "a", "sf_image.bin")), "work/logs/a", b"\x5a"),
            (SEP.join(["logs", "a", "dump.log"]), SEP.join(["logs", "a", "sf_image.bin"]),
             "work/logs/a", b"\x5a"),
            ("dump.log", "sf_image.bin", "work", b"\x7e"),
            (native_path(self.at("work", deep, "dump.log")),
             native_path(self.at("work", deep, "sf_image.bin")), "work/" + deep, b"\xd3"),
            (SEP.join([deep, "dump.log"]), SEP.join([deep, "sf_image.bin"]), "work/" + deep,
             b"\xd3"),
        ]
        if WINDOWS:
            # Windows separates folders with "/" as with "\", also mixed; a drive and a name
            # alone mean that drive's current folder.
            cases += [
                ("logs/a/dump.log", "logs/a\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("logs\\a/dump.log", "logs\\a\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("Z:" + self.at("work", "logs", "a", "dump.log"),
                 "Z:" + self.at("work", "logs", "a") + "\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("Z:logs\\a\\dump.log", "Z:logs\\a\\sf_image.bin", "work/logs/a", b"\x5a"),
                ("Z:dump.log", "Z:sf_image.bin", "work", b"\x7e"),
            ]
        else:
            # A backslash is an ordinary character of a POSIX file name.
            self.put("work/a\\b.log", b"=A5\r\n")
            cases += [("a\\b.log", "sf_image.bin", "work", b"\xa5")]
        for log_path, image_path, folder, image in cases:
            with self.subTest(log_path=log_path):
                out = self.run_program(log_path, cwd=self.at("work"))
                self.assertConsole(out, console(log_path, image_path, ONE_BYTE))
                beside = os.path.join(folder, "sf_image.bin")
                self.assertEqual(self.read(beside), image)
                for older in ["sf_image.bin", "work/sf_image.bin", "work/logs/sf_image.bin",
                              "work/logs/a/sf_image.bin"]:
                    if older != beside:
                        self.assertEqual(self.read(older), OLDER_IMAGE, older)
                self.put(beside, OLDER_IMAGE)
        expected = sorted(["sf_image.bin", "work/sf_image.bin", "work/logs/sf_image.bin",
                           "work/logs/a/sf_image.bin", "work/%s/sf_image.bin" % deep])
        self.assertEqual(self.images_in_tree(), expected)

    @unittest.skipUnless(WINDOWS, "a drive's own current folder is a Windows matter")
    def test_drive_relative_log_while_another_drive_is_current(self):
        # cmd remembers Z:'s current folder (this one) when it moves to C:.
        self.put("dump.log", b"=7E\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        program = native_path(common.PROGRAM)
        run = subprocess.run([*common.EMULATOR, "cmd", "/c",
                              "C: && cd \\ && %s Z:dump.log" % program],
                             cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"Writing to file:\r\nZ:sf_image.bin\r\n", run.stdout)
        self.assertIn(ONE_BYTE.replace(b"\n", b"\r\n"), run.stdout)
        self.assertEqual(self.read("sf_image.bin"), b"\x7e")

    @unittest.skipUnless(WINDOWS, "the batch file of README.txt")
    def test_batch_recipe_keeps_each_image(self):
        """The README.txt's batch file for a folder of logs, run by cmd as it stands there (in
        the folder of this test rather than C:\\dumps): each image kept under its log's name."""
        with open(os.path.join(ROOT, "doc", "README-windows.txt.in"), encoding="utf-8") as f:
            text = f.read()
        recipe = re.search(r"^  for %%G in .*?^  \)$", text, re.M | re.S).group(0)
        recipe = recipe.replace("C:\\dumps", native_path(self.at("dumps")))
        recipe = recipe.replace("Halvek.exe", '"%s"' % native_path(common.PROGRAM))
        images = {}
        for seed, name in enumerate(["read-1", "read-2", "other"], start=1):
            log, images[name] = values_log(40 + seed, seed)
            self.put(os.path.join("dumps", name + ".log"), log)
        self.put("keep.bat", recipe.replace("\n", "\r\n").encode() + b"\r\n")
        run = subprocess.run([*common.EMULATOR, "cmd", "/c", "keep.bat"], cwd=self.dir,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(run.stdout.count(OK), 3, run.stdout)
        self.assertEqual(sorted(os.listdir(self.at("dumps"))),
                         ["other.bin", "other.log", "read-1.bin", "read-1.log", "read-2.bin",
                          "read-2.log"])
        for name, image in images.items():
            self.assertEqual(self.read(os.path.join("dumps", name + ".bin")), image, name)

    def test_names_in_any_language(self):
        """Folders and logs named in other scripts: the right log is converted, the image lands
        beside it and nowhere else, and the path reads back as UTF-8."""
        names = [
            # folder, log name; each log holds one value of its own
            ("Дамп", "Дамп.log"),
            ("表", "ソフト.log"),  # in Shift JIS, the second byte of each is "\"
            ("数据", "功能.log"),  # "功" ends in "\" in Big5
            ("運行", "誠.log"),  # in GBK (code page 936) the second byte of each is "\"
            ("Dữ liệu", "Ổ đĩa.log"),  # precomposed Vietnamese
            ("💾", "💾 dump.log"),
            ("Prüfung", "dumpé.log"),
        ]
        for locale in NAME_LOCALES:
            for number, (folder, name) in enumerate(names):
                with self.subTest(locale=locale, folder=folder):
                    self.fresh_folder()
                    self.put(os.path.join(folder, name), b"=%02X\r\n" % number)
                    # a neighbour whose name a best-fit mapping could take for this one's
                    self.put(os.path.join(folder, "dumpe.log"), b"=EE\r\n")
                    self.put("sf_image.bin", OLDER_IMAGE)
                    log_path = SEP.join([folder, name])
                    out = self.run_program(log_path, env=dict(os.environ, LC_ALL=locale))
                    self.assertConsole(
                        out, console(log_path, SEP.join([folder, "sf_image.bin"]), ONE_BYTE))
                    self.assertEqual(self.read(os.path.join(folder, "sf_image.bin")),
                                     bytes([number]))
                    self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
                    self.assertEqual(self.images_in_tree(),
                                     sorted(["sf_image.bin", folder + "/sf_image.bin"]))

    def test_long_path_of_every_character_length_shows_whole(self):
        # Thousands of bytes of a name (no such log), with characters of one to four bytes of
        # UTF-8 at every offset, so that one falls across each place where the text could be
        # cut into pieces for the console.
        for shift in range(4):
            with self.subTest(shift=shift):
                name = "a" * shift + "\u0434\u00e9\u8868\U0001f4bea" * 200 + ".log"
                self.assertConsole(self.run_program(name),
                                   console(name, "sf_image.bin", UNABLE_TO_OPEN_INPUT))

    @unittest.skipUnless(WINDOWS, "UTF-16 arguments are a Windows matter")
    def test_argument_with_a_lone_surrogate_opens_nothing(self):
        # A name that UTF-8 cannot spell: shown with U+FFFD in its place, and never taken for
        # another file (here the log beside it with U+FFFD in its name).
        self.put("dump\ufffd.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        run = subprocess.run([*common.EMULATOR, common.RUN_WIDE_PROGRAM,
                              native_path(common.PROGRAM), "dump%D800.log"],
                             cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertConsole(run.stdout,
                           console("dump\ufffd.log", "sf_image.bin", UNABLE_TO_OPEN_INPUT))
        self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump\ufffd.log", "sf_image.bin"])

    def test_failures_to_open(self):
        def missing(_):
            pass

        def empty_path(_):
            pass

        def folder(test):
            os.mkdir(test.at("dump.log"))

        def image_is_a_folder(test):
            test.put("dump.log", b"=12\r\n")
            os.mkdir(test.at("sf_image.bin"))

        cases = [
            (missing, "dump.log", UNABLE_TO_OPEN_INPUT),
            (empty_path, "", UNABLE_TO_OPEN_INPUT),
            (folder, "dump.log", UNABLE_TO_OPEN_INPUT),
            (image_is_a_folder, "dump.log", UNABLE_TO_OPEN_OUTPUT),
        ]
        for arrange, log_path, outcome in cases:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                arrange(self)
                before = sorted(os.listdir(self.dir))
                out = self.run_program(log_path)
                self.assertConsole(out, console(log_path, "sf_image.bin", outcome))
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_logs_that_are_no_files_are_refused_at_once(self):
        if WINDOWS:
            self.put("aux.log", b"=12\r\n")
            logs = [("NUL", "sf_image.bin"), ("nul.log", "sf_image.bin"), ("CON", "sf_image.bin"),
                    ("COM1", "sf_image.bin"), ("aux.log", "sf_image.bin")]
        else:
            os.mkfifo(self.at("fifo"))
            os.mkfifo(self.at("fifo without a writer"))
            listener = socket.socket(socket.AF_UNIX)
            self.addCleanup(listener.close)
            listener.bind(self.at("socket"))
            logs = [("/dev/zero", "/dev/sf_image.bin"), ("fifo", "sf_image.bin"),
                    ("fifo without a writer", "sf_image.bin"), ("socket", "sf_image.bin")]
        for log_path, image_path in logs:
            with self.subTest(log=log_path):
                self.put("sf_image.bin", OLDER_IMAGE)
                writer = None
                if log_path == "fifo":
                    # a writer that never ends: reading would never end either
                    writer = subprocess.Popen(["sh", "-c", "exec yes =12 > fifo"], cwd=self.dir)
                    self.addCleanup(writer.kill)
                out = self.run_program(log_path, timeout=20)
                if writer:
                    writer.kill()
                    writer.wait()
                self.assertConsole(out, console(log_path, image_path, UNABLE_TO_OPEN_INPUT))
                self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        self.assertFalse(os.path.exists("/dev/sf_image.bin"))

    def test_log_and_image_the_same_file_keeps_the_log(self):
        log, _ = values_log(16)
        refused = b"ERROR: input and output are the same file!\n"

        def named_like_the_image(test):
            test.put("sf_image.bin", log)
            return "sf_image.bin", "sf_image.bin"

        def named_like_the_image_absolute(test):
            test.put("sf_image.bin", log)
            return native_path(test.at("sf_image.bin")), native_path(test.at("sf_image.bin"))

        def image_is_a_hard_link(test):
            test.put("dump.log", log)
            os.link(test.at("dump.log"), test.at("sf_image.bin"))
            return "dump.log", "sf_image.bin"

        def image_is_a_symbolic_link(test):
            test.put("dump.log", log)
            os.symlink("dump.log", test.at("sf_image.bin"))
            return "dump.log", "sf_image.bin"

        for arrange in [named_like_the_image, named_like_the_image_absolute, image_is_a_hard_link,
                        image_is_a_symbolic_link]:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                log_path, image_path = arrange(self)
                out = self.run_program(log_path)
                self.assertConsole(out, console(log_path, image_path, refused))
                self.assertEqual(self.read("sf_image.bin"), log)

    def test_linked_image_is_replaced_and_what_it_reached_is_kept(self):
        self.put("dump.log", b"=5A\r\n")
        self.put("other", OLDER_IMAGE)
        for link in [os.symlink, os.link]:
            with self.subTest(link=link.__name__):
                if os.path.lexists(self.at("sf_image.bin")):
                    os.remove(self.at("sf_image.bin"))
                link(self.at("other"), self.at("sf_image.bin"))
                self.assertConsole(self.run_program("dump.log"),
                                   console("dump.log", "sf_image.bin", ONE_BYTE))
                self.assertFalse(os.path.islink(self.at("sf_image.bin")))
                self.assertEqual(self.read("sf_image.bin"), b"\x5a")
                self.assertEqual(self.read("other"), OLDER_IMAGE)

    @unittest.skipIf(WINDOWS, "access rights of this kind are POSIX ones")
    def test_image_this_user_may_not_replace(self):
        """Found before any work: "unable to open output file", and everything unchanged."""
        def image_not_writable(test):
            test.put("sf_image.bin", OLDER_IMAGE)
            os.chmod(test.at("sf_image.bin"), 0o444)

        def folder_not_writable(test):
            # An image this user may write, in a folder where nothing can be written aside.
            test.put("sf_image.bin", OLDER_IMAGE)
            os.chmod(test.at("sf_image.bin"), 0o666)
            os.chmod(test.dir, 0o555)

        for arrange in [image_not_writable, folder_not_writable]:
            with self.subTest(case=arrange.__name__):
                self.fresh_folder()
                self.put("dump.log", b"=12\r\n")
                os.chmod(self.dir, 0o777)
                arrange(self)
                self.addCleanup(os.chmod, self.dir, 0o700)
                out = self.run_program("dump.log", preexec_fn=run_as_nobody if IS_ROOT else None)
                self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_OPEN_OUTPUT))
                self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
                self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])

    @unittest.skipUnless(WINDOWS, "a read-only attribute and sharing are Windows matters")
    def test_image_held_or_read_only_keeps_the_older_image(self):
        self.put("dump.log", b"=12\r\n")
        with self.subTest(case="read-only"):
            self.put("sf_image.bin", OLDER_IMAGE)
            subprocess.run([*common.EMULATOR, "cmd", "/c", "attrib +r sf_image.bin"], cwd=self.dir,
                           check=True, capture_output=True)
            out = self.run_program("dump.log")
            subprocess.run([*common.EMULATOR, "cmd", "/c", "attrib -r sf_image.bin"], cwd=self.dir,
                           check=True, capture_output=True)
            self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_OPEN_OUTPUT))
            self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        with self.subTest(case="held open without delete sharing"):
            holder = subprocess.Popen([*common.EMULATOR, common.HOLD_OPEN_PROGRAM, "sf_image.bin"],
                                      cwd=self.dir, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.addCleanup(holder.kill)
            self.assertEqual(holder.stdout.readline().strip(), b"holding")
            out = self.run_program("dump.log")
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
            self.assertConsole(out, console("dump.log", "sf_image.bin", UNABLE_TO_WRITE))
            self.assertEqual(self.read("sf_image.bin"), OLDER_IMAGE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.log", "sf_image.bin"])

    def test_short_memory(self):
        self.put("dump.log", b"=12\r\n")
        self.put("sf_image.bin", OLDER_IMAGE)
        # A folder whose path is beyond MAX_PATH on Windows, where the paths take their
        # extended-length form.
        deep = ["d%02d-%s" % (i, "x" * 40) for i in range(7)]
        self.put(os.path.join(*deep, "dump.log"), b"=12\r\n")
        self.put(os.path.join(*deep, "sf_image.bin"), OLDER_IMAGE)
        deep_log = SEP.join([*deep, "dump.log"])
        deep_image = SEP.join([*deep, "sf_image.bin"])
        images = sorted(["sf_image.bin", "/".join([*deep, "sf_image.bin"])])
        cases = [
            # which allocation fails, the log, and what the run then prints
            ("directory", "dump.log", BANNER + NO_MEMORY + b"\n" + PROMPT),
            ("image-path", "dump.log", BANNER + NO_MEMORY + b"\n" + PROMPT),
            ("image-place", "dump.log", console("dump.log", "sf_image.bin", NO_MEMORY)),
            ("buffers", "dump.log", console("dump.log", "sf_image.bin", NO_MEMORY)),
        ]
        if WINDOWS:
            cases += [
                ("arguments", "dump.log", BANNER + NO_MEMORY + b"\n" + PROMPT),
                # the image's path, and the log's, as the system takes them: in UTF-16, in
                # full, and in the extended-length form of a long path
                ("wide-path", "dump.log", console("dump.log", "sf_image.bin", NO_MEMORY)),
                ("full-path", "dump.log", console("dump.log", "sf_image.bin", NO_MEMORY)),
                ("long-path", deep_log, console(deep_log, deep_image, NO_MEMORY)),
            ]
        for failing, log, expected in cases:
            with self.subTest(failing_allocation=failing):
                out = self.run_program(log, program=common.SHORT_MEMORY_PROGRAM,
                                       env=dict(os.environ, HALVEK_FAIL_ALLOCATION=failing))
                self.assertConsole(out, expected)
                # Nothing left aside, and both older images whole.
                self.assertEqual(self.images_in_tree(), images)
                for image in images:
                    self.assertEqual(self.read(image), OLDER_IMAGE)
        # The same build converts as usual when memory is there.
        self.assertIn(OK, self.run_program("dump.log", program=common.SHORT_MEMORY_PROGRAM))

    def test_closed_standard_output_loses_text_not_the_image(self):
        log, image = values_log(65536)
        self.put("dump.log", log)
        reader, writer = os.pipe()
        os.close(reader)
        run = subprocess.run([*common.EMULATOR, common.PROGRAM, "dump.log"], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE,
                             timeout=120)
        os.close(writer)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("sf_image.bin"), image)

    @unittest.skipIf(WINDOWS, "the stack limit of a POSIX process")
    def test_small_stack_converts(self):
        log, image = values_log(65536)
        self.put("dump.log", log)

        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (96 * 1024, 96 * 1024))

        self.assertConsole(self.run_program("dump.log", preexec_fn=small_stack),
                           console("dump.log", "sf_image.bin", FULL))
        self.assertEqual(self.read("sf_image.bin"), image)
