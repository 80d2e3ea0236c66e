"""The wait for a key at the end of a run on a terminal."""
import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from . import common
from .common import Case, ONE_BYTE, PROMPT, SEP, UNABLE_TO_OPEN_INPUT, WINDOWS, console


def visible(text):
    """What a terminal shows of `text`, less blanks and line ends: Wine draws the Windows
    console on a terminal with cursor escapes in place of blanks."""
    return re.sub(rb"\s", b"", re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text))


class KeyWait(Case):
    """The program on a terminal of its own: the prompt shows, and it waits for one key, but
    only where someone can see the prompt and press a key."""

    # What the shell of the job-control tests shows as its prompt.
    SHELL_PROMPT = b"halvek-shell$ "

    # A session leader, as a terminal started with a program is one, that starts the program as
    # its child and then only waits for it. It writes the program's process id, then its exit
    # status, to the descriptor it is given. With "own group" the program runs as a job that can
    # be stopped: in a process group of its own, in the foreground. With "background" it runs in
    # a group of its own in the background, until a byte on the second descriptor asks the
    # leader to bring it to the foreground and continue it, as `fg` does. With "same group" it
    # runs in the leader's group, which is orphaned, so that the kernel drops the stops of job
    # control.
    SESSION_LEADER = r"""
import os, signal, sys
report, asked, group, program = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
child = os.fork()
if child == 0:
    os.close(report)
    os.close(asked)
    for number in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    if group != "same group":
        os.setpgid(0, 0)
    if group == "own group":
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(program[0], program)
os.write(report, b"%d\n" % child)
if group == "background":
    os.read(asked, 1)
    os.tcsetpgrp(0, child)
    os.killpg(child, signal.SIGCONT)
os.write(report, b"%d\n" % os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
"""

    def setUp(self):
        super().setUp()
        self.put("dump.log", b"=12\r\n")
        self.expected = console("dump.log", "sf_image.bin", ONE_BYTE)

    def read_until(self, master, done, seconds=30):
        seen = b""
        deadline = time.monotonic() + seconds
        while not done(seen) and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        return seen

    def pending_input(self, slave):
        """What is still waiting to be read on the terminal, read without blocking."""
        settings = termios.tcgetattr(slave)
        polling = [*settings[:6], list(settings[6])]
        polling[3] &= ~termios.ICANON
        polling[6][termios.VMIN] = 0
        polling[6][termios.VTIME] = 0
        termios.tcsetattr(slave, termios.TCSANOW, polling)
        try:
            return os.read(slave, 64)
        finally:
            termios.tcsetattr(slave, termios.TCSANOW, settings)

    def terminal(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        return master, slave

    def take_terminal(self, slave):
        """What makes a new session's leader take `slave` as its controlling terminal."""
        return lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    def start(self, slave, args=("dump.log",), stdin=None, stdout=None, env=None):
        """Starts the program as the leader of a session of its own on `slave`."""
        # Standard error goes to a file: Wine's helpers may hold a pipe open after the
        # program has ended.
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        program = subprocess.Popen([*common.EMULATOR, common.KEY_WAIT_PROGRAM, *args], cwd=self.dir,
                                   stdin=slave if stdin is None else stdin,
                                   stdout=slave if stdout is None else stdout, stderr=errors,
                                   start_new_session=True, preexec_fn=self.take_terminal(slave),
                                   env=env)
        self.addCleanup(program.kill)
        return program, errors

    def start_in_session(self, slave, group, command=None):
        """Starts the program (or `command`, which runs it in the same process) under a session
        leader on `slave` (see SESSION_LEADER); returns the leader, the program's process id, a
        file that gives its exit status, and the descriptor that asks for the foreground."""
        reader, writer = os.pipe()
        asked, ask = os.pipe()
        self.addCleanup(os.close, ask)
        command = command or [*common.EMULATOR, common.KEY_WAIT_PROGRAM, "dump.log"]
        leader = subprocess.Popen([sys.executable, "-c", self.SESSION_LEADER, str(writer),
                                   str(asked), group, *command], cwd=self.dir,
                                  stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                  start_new_session=True, preexec_fn=self.take_terminal(slave),
                                  pass_fds=[writer, asked])
        os.close(writer)
        os.close(asked)
        self.addCleanup(leader.wait)
        self.addCleanup(leader.kill)
        report = os.fdopen(reader, "rb")
        self.addCleanup(report.close)
        pid = int(report.readline())
        self.addCleanup(self.kill_if_there, pid)
        return leader, pid, report, ask

    def start_shell(self, master, slave):
        """An interactive bash with job control on `slave`, at its prompt; without line editing,
        so that the terminal keeps one set of settings while the shell reads."""
        shell = subprocess.Popen(["bash", "--norc", "--noprofile", "--noediting", "-i"],
                                 cwd=self.dir, stdin=slave, stdout=slave, stderr=slave,
                                 start_new_session=True, preexec_fn=self.take_terminal(slave),
                                 env=dict(os.environ, PS1=self.SHELL_PROMPT.decode(),
                                          TERM="dumb", HISTFILE="/dev/null"))
        self.addCleanup(shell.wait)
        self.addCleanup(shell.kill)
        seen = self.read_until(master, lambda seen: self.SHELL_PROMPT in seen)
        self.assertIn(self.SHELL_PROMPT, seen)
        return shell

    def type_in_shell(self, master, line):
        """Types `line` at the shell's prompt; returns what the terminal shows up to the next
        prompt."""
        os.write(master, line + b"\n")
        seen = self.read_until(master, lambda seen: self.SHELL_PROMPT in seen, seconds=15)
        self.assertIn(self.SHELL_PROMPT, seen)
        return seen

    def start_in_background(self, master, command):
        """Starts `command` as a job in the background of the shell; returns its process ID,
        as the shell tells it."""
        seen = self.type_in_shell(master, command + b' & echo "pid=$!"')
        found = re.search(rb"pid=(\d+)", seen)
        self.assertIsNotNone(found, seen)
        pid = int(found.group(1))
        self.addCleanup(self.kill_if_there, pid)
        return pid

    def child_of(self, pid):
        """The process that `pid` has started, once there is one."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
            if children:
                child = int(children[0])
                self.addCleanup(self.kill_if_there, child)
                return child
            time.sleep(0.02)
        self.fail("no child")

    def kill_if_there(self, pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def state(self, pid):
        """The process's state: "S" while it waits, "T" while it is stopped, "Z" once it has
        ended, None once its parent has taken its status. Under qemu-user, whose own threads
        outlive the program's for a moment, the first thread's end is not yet the end: the
        process's status reaches its parent only with the last thread's."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if state == "Z" and len(os.listdir("/proc/%d/task" % pid)) > 1:
                return "R"
            return state
        except (FileNotFoundError, ProcessLookupError):
            return None

    def wait_for_state(self, pid, states):
        # The state seen is the one checked: a zombie may be gone by a second look.
        deadline = time.monotonic() + 10
        state = self.state(pid)
        while state not in states and time.monotonic() < deadline:
            time.sleep(0.02)
            state = self.state(pid)
        self.assertIn(state, states)

    def wait_for_prompt(self, master, slave, program):
        seen = self.read_until(master, lambda text: visible(text).endswith(visible(PROMPT)))
        self.assertTrue(visible(seen).endswith(visible(PROMPT)), seen)
        if not WINDOWS:
            self.wait_for_raw_mode(slave)
        time.sleep(0.5)
        self.assertIsNone(program.poll(), "it did not wait for a key")
        return seen

    def wait_for_raw_mode(self, slave, raw=True):
        """Waits until the terminal is set for the key wait (line editing, echo and signal keys
        off), or back from it."""
        bits = termios.ICANON | termios.ECHO | termios.ISIG
        deadline = time.monotonic() + 10
        while (termios.tcgetattr(slave)[3] & bits == 0) != raw and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(termios.tcgetattr(slave)[3] & bits == 0, raw)

    def test_one_key_without_enter_ends_it(self):
        # On POSIX, Ctrl-C is a key like any other here: it must end the wait, not kill the
        # program; and an arrow key, three bytes, is one key that leaves nothing behind.
        for key in [b"x"] if WINDOWS else [b"x", b"\x03", b"\x13", b"\x1b[A"]:
            with self.subTest(key=key):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                program, errors = self.start(slave)
                seen = self.wait_for_prompt(master, slave, program)
                os.write(master, key)
                self.assertEqual(program.wait(timeout=30), 0)
                seen += self.read_until(master, lambda _: False, seconds=0.5)
                # Nothing after the prompt: the key was not echoed.
                if WINDOWS:
                    self.assertEqual(visible(seen), visible(self.expected))
                else:
                    self.assertEqual(seen, self.expected.replace(b"\n", b"\r\n"))
                    errors.seek(0)
                    self.assertEqual(errors.read(), b"")
                self.assertEqual(termios.tcgetattr(slave), before)
                if not WINDOWS:
                    self.assertEqual(self.pending_input(slave), b"")

    def test_no_wait_when_input_or_output_is_redirected(self):
        for redirected in ["input from a file", "output to a file"]:
            with self.subTest(redirected=redirected):
                master, slave = self.terminal()
                with tempfile.TemporaryFile() as file:
                    if redirected == "input from a file":
                        program, _ = self.start(slave, stdin=file)
                    else:
                        program, _ = self.start(slave, stdout=file)
                    self.assertEqual(program.wait(timeout=30), 0)
                    if redirected == "output to a file":
                        file.seek(0)
                        self.assertConsole(file.read(), self.expected)

    @unittest.skipIf(WINDOWS, "sessions and controlling terminals are a POSIX matter")
    def test_no_wait_on_the_terminal_of_another_session(self):
        # As `setsid halvek dump.log` typed in a shell: the terminal stays the shell's, which
        # reads what the user types; the program must leave it alone.
        master, slave = self.terminal()
        before = termios.tcgetattr(slave)
        program = subprocess.Popen([*common.EMULATOR, common.KEY_WAIT_PROGRAM, "dump.log"], cwd=self.dir,
                                   stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(program.kill)
        self.assertEqual(program.wait(timeout=30), 0)
        self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_signals_during_the_wait_leave_the_terminal_as_it_was(self):
        # Every signal that ends the program, also those that no list of the usual ones names.
        for name, number in [("SIGUSR1", signal.SIGUSR1), ("SIGALRM", signal.SIGALRM),
                             ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP),
                             ("SIGSTKFLT", signal.SIGSTKFLT), ("SIGRTMIN", signal.SIGRTMIN),
                             ("SIGRTMIN+5", signal.SIGRTMIN + 5), ("SIGRTMAX", signal.SIGRTMAX)]:
            with self.subTest(signal=name):
                if common.QEMU and number == signal.SIGRTMIN:
                    self.skipTest("qemu-user does not pass SIGRTMIN on to the program")
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                program, _ = self.start(slave)
                self.wait_for_prompt(master, slave, program)
                program.send_signal(number)
                self.assertEqual(program.wait(timeout=30), -number)
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_stopped_during_the_wait_the_terminal_is_the_users(self):
        # A job that can be stopped: it gives the terminal back, and then it either goes on
        # waiting or ends by the signal that a shell's kill sends before its SIGCONT.
        for after_the_stop, status in [(signal.SIGCONT, 0), (signal.SIGTERM, -signal.SIGTERM)]:
            with self.subTest(after_the_stop=after_the_stop.name):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                leader, pid, report, _ = self.start_in_session(slave, "own group")
                self.wait_for_prompt(master, slave, leader)
                os.kill(pid, signal.SIGTSTP)
                self.wait_for_state(pid, ["T"])
                self.assertEqual(termios.tcgetattr(slave), before)
                if after_the_stop != signal.SIGCONT:
                    os.kill(pid, after_the_stop)
                os.kill(pid, signal.SIGCONT)
                if status == 0:
                    self.wait_for_raw_mode(slave)
                    os.write(master, b"x")
                self.assertEqual(int(report.readline()), status)
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_stops_ignored_at_start_stay_ignored(self):
        # As a shell's `trap '' TSTP` leaves them for the program: a job that could be stopped
        # goes on waiting for one key, without echo, when one of them comes.
        for name in ["TSTP", "TTIN", "TTOU"]:
            with self.subTest(ignored="SIG" + name):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                leader, pid, report, _ = self.start_in_session(
                    slave, "own group",
                    ["/bin/sh", "-c", "trap '' %s; exec \"$@\"" % name, "sh", *common.EMULATOR,
                     common.KEY_WAIT_PROGRAM, "dump.log"])
                self.wait_for_prompt(master, slave, leader)
                os.kill(pid, getattr(signal, "SIG" + name))
                time.sleep(0.5)
                self.assertEqual(self.state(pid), "S")
                self.wait_for_raw_mode(slave)
                os.write(master, b"x")
                self.assertEqual(int(report.readline()), 0)
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_started_in_the_background_it_waits_in_the_foreground(self):
        # Stopped in the background without touching the terminal; brought to the foreground,
        # it waits, and gives back the settings the user has then, not those of its start.
        master, slave = self.terminal()
        before = termios.tcgetattr(slave)
        leader, pid, report, ask = self.start_in_session(slave, "background")
        self.read_until(master, lambda seen: visible(seen).endswith(visible(PROMPT)))
        self.wait_for_state(pid, ["T"])
        self.assertEqual(termios.tcgetattr(slave), before)
        changed = [*before[:6], list(before[6])]
        changed[3] &= ~termios.ECHOCTL
        termios.tcsetattr(slave, termios.TCSANOW, changed)
        os.write(ask, b"f")
        self.wait_for_raw_mode(slave)
        time.sleep(0.5)
        self.assertEqual(self.state(pid), "S", "it did not wait for a key")
        os.write(master, b"x")
        self.assertEqual(int(report.readline()), 0)
        self.assertEqual(termios.tcgetattr(slave), changed)

    @unittest.skipIf(WINDOWS, "job control is a POSIX matter")
    def test_a_stop_the_kernel_drops_keeps_the_wait(self):
        # In an orphaned process group the kernel drops the stop of SIGTSTP: there the program
        # goes on waiting for one key, without echo, as before the signal.
        for where in ["leading its own session", "in the group of its session's leader"]:
            with self.subTest(where=where):
                master, slave = self.terminal()
                before = termios.tcgetattr(slave)
                if where == "leading its own session":
                    program, _ = self.start(slave)
                    pid = program.pid
                else:
                    program, pid, report, _ = self.start_in_session(slave, "same group")
                seen = self.wait_for_prompt(master, slave, program)
                os.kill(pid, signal.SIGTSTP)
                time.sleep(0.5)
                self.assertEqual(self.state(pid), "S")
                self.wait_for_raw_mode(slave)
                os.write(master, b"x")
                if where == "leading its own session":
                    self.assertEqual(program.wait(timeout=30), 0)
                else:
                    self.assertEqual(int(report.readline()), 0)
                seen += self.read_until(master, lambda _: False, seconds=0.5)
                self.assertEqual(seen, self.expected.replace(b"\n", b"\r\n"))
                self.assertEqual(termios.tcgetattr(slave), before)

    @unittest.skipIf(WINDOWS, "file status flags are a POSIX matter")
    def test_a_terminal_left_non_blocking_still_waits(self):
        # The flags belong to the terminal's open file, which the shell shares: they stay as
        # they are, during the wait and after it.
        master, slave = self.terminal()
        flags = fcntl.fcntl(slave, fcntl.F_GETFL) | os.O_NONBLOCK
        fcntl.fcntl(slave, fcntl.F_SETFL, flags)
        program, _ = self.start(slave)
        self.wait_for_prompt(master, slave, program)
        self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags)
        os.write(master, b"x")
        self.assertEqual(program.wait(timeout=30), 0)
        self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags)

    @unittest.skipIf(WINDOWS or not shutil.which("bash"), "job control of a POSIX shell")
    def test_jobs_in_a_shell(self):
        """In an interactive bash: the program in the background does not touch the terminal
        and stops until it is in the foreground; a stopped one ends by kill. (After `fg` the
        shell puts its own settings back; the program's own are checked under SESSION_LEADER.)"""
        cases = [
            # how the job is started, what is typed then, and the status the shell reports
            ("in the background", [b"fg"], 0),
            ("in the background", [b"kill %1"], 143),
            ("stopped during the wait", [b"fg"], 0),
            ("stopped during the wait", [b"kill %1"], 143),
            ("stopped during the wait", [b"bg", b"fg"], 0),  # stopped again in the background
            ("stopped by SIGSTOP during the wait", [b"fg"], 0),  # no handler saw that stop
            # a stop that cannot be: it ends without waiting, and without the terminal
            ("in the background, SIGTTIN ignored", [], 0),
        ]
        for started, typed, status in cases:
            with self.subTest(started=started, typed=typed):
                master, slave = self.terminal()
                shell = self.start_shell(master, slave)
                before = termios.tcgetattr(slave)
                command = shlex.join([*common.EMULATOR, common.KEY_WAIT_PROGRAM, "dump.log"]).encode()
                if started == "in the background":
                    pid = self.start_in_background(master, command)
                elif started == "in the background, SIGTTIN ignored":
                    # It may have ended before a look at the shell's children could find it.
                    pid = self.start_in_background(master, b"(trap '' TTIN; exec %s)" % command)
                else:
                    os.write(master, command + b"\n")
                    pid = self.child_of(shell.pid)
                    self.read_until(master, lambda seen: PROMPT in seen)
                    self.wait_for_raw_mode(slave)
                    os.kill(pid, signal.SIGSTOP if "SIGSTOP" in started else signal.SIGTSTP)
                    self.read_until(master, lambda seen: self.SHELL_PROMPT in seen)
                for line in typed:
                    self.wait_for_state(pid, ["T"])
                    self.assertEqual(termios.tcgetattr(slave), before)
                    if line == b"fg":
                        os.write(master, b"fg\n")
                        self.wait_for_raw_mode(slave)
                        time.sleep(0.5)
                        self.assertEqual(self.state(pid), "S", "it did not wait for a key")
                        os.write(master, b"x")
                        self.read_until(master, lambda seen: self.SHELL_PROMPT in seen)
                    else:
                        self.type_in_shell(master, line)
                # The status of a job in the foreground is the shell's $? at once; the shell
                # keeps that of one it killed in the background for `wait`. The program has
                # ended here, but it may be a zombie still: bash now and then misses the end of
                # a job until it next waits for a child of its own, as for the $(true) before
                # that `wait`, and would answer with the job's stop instead.
                self.wait_for_state(pid, ["Z", None])
                asked = b"" if typed[-1:] == [b"fg"] else b": $(true); wait %d; " % pid
                self.assertIn(b"status=%d" % status,
                              self.type_in_shell(master, asked + b'echo "status=$?"'))
                self.assertIsNone(self.state(pid))
                self.assertEqual(termios.tcgetattr(slave), before)

    def test_paths_in_other_scripts_show_as_typed(self):
        for folder, name in [("Дамп", "дамп.log"), ("表", "ソフト.log")]:
            with self.subTest(folder=folder):
                self.put(os.path.join(folder, name), b"=12\r\n")
                log_path = SEP.join([folder, name])
                master, slave = self.terminal()
                program, _ = self.start(slave, args=[log_path],
                                        env=dict(os.environ, LC_ALL="C.UTF-8"))
                seen = self.wait_for_prompt(master, slave, program)
                os.write(master, b"x")
                self.assertEqual(program.wait(timeout=30), 0)
                self.assertIn(visible(log_path.encode()), visible(seen))

    def test_control_characters_of_paths_show_as_question_marks_on_a_terminal(self):
        # Each character that a terminal acts on shows as "?", one for each whole UTF-8
        # sequence, and each byte from 0x80 to 0x9F that is no part of one (POSIX: an 8-bit
        # terminal takes it as a C1 control; Windows passes no such byte to a program); every
        # other character stays. Windows holds no C0 control in a file name, so there the log is
        # not made and the run cannot open it: the path is shown all the same.
        names = [
            # the name as given, what the terminal shows, and whether Windows can take it
            (b"a\x1b]0;pwned\x07b.log", b"a?]0;pwned?b.log", True),  # sets the window's title
            (b"f\x1f\x20g.log", b"f? g.log", True),  # the last C0 control; the blank stays
            # DEL; an accented "e" (C3 A9) and the C2 of a section sign (C2 A7) stay
            (b"e\x7f\xc3\xa9\xc2\xa7.log", b"e?\xc3\xa9\xc2\xa7.log", True),
            (b"c\xc2\x9b2Jd.log", b"c?2Jd.log", True),  # U+009B, CSI
            (b"h\xc2\x80\xc2\x9f\xc2\xa0i.log", b"h??\xc2\xa0i.log", True),  # U+0080, U+009F
            (b"j\x9b2Jk.log", b"j?2Jk.log", False),  # a raw 0x9B, CSI on an 8-bit terminal
            (b"l\xe2\x80\x9bm.log", b"l\xe2\x80\x9bm.log", True),  # U+201B holds a 9B, stays
            (b"n\xe2\x80\xaegol.exe", b"n?gol.exe", True),  # U+202E would show "exe.log"
            (b"o\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8fp.log", b"o???p.log", True),  # isolates, RLM
            (b"q\xd8\x9c\xe2\x80\x8er.log", b"q??r.log", True),  # U+061C, U+200E
            (b"s\nt.log", b"s?t.log", True),  # a line end, with no CR before it on Windows
        ]
        for name, shown, on_windows in names:
            if WINDOWS and not on_windows:
                continue
            with self.subTest(name=name):
                self.fresh_folder()
                folder = self.dir
                if not WINDOWS:
                    with open(os.path.join(os.fsencode(folder), name), "wb") as f:
                        f.write(b"=12\r\n")
                master, slave = self.terminal()
                program = subprocess.Popen([*common.EMULATOR, common.PROGRAM, name], cwd=folder,
                                           stdin=subprocess.DEVNULL, stdout=slave,
                                           stderr=subprocess.DEVNULL,
                                           env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.addCleanup(program.kill)
                self.assertEqual(program.wait(timeout=30), 0)
                seen = self.read_until(master, lambda text: PROMPT in text)
                outcome = UNABLE_TO_OPEN_INPUT if WINDOWS else ONE_BYTE
                expected = console(shown.decode("utf-8", "surrogateescape"), "sf_image.bin",
                                   outcome)
                if WINDOWS:
                    # Wine draws the console with cursor escapes of its own.
                    self.assertIn(visible(shown), visible(seen))
                    self.assertIn(visible(outcome), visible(seen))
                else:
                    self.assertEqual(seen, expected.replace(b"\n", b"\r\n"))
                # Into a pipe the path goes as it is, its line ends those of the system.
                out = self.run_program(name, cwd=folder)
                self.assertIn(common.LINE_END + name.replace(b"\n", common.LINE_END) +
                              common.LINE_END, out)
