"""Runs a test program under one set of the kernel's fs.protected_* settings, and puts back the
ones it found at the end: the tests must pass under each, Debian's defaults (procps sets them
at boot) and all of them off. The settings are the whole system's, so they are held under an
exclusive lock on /proc/sys/fs, the one that the tests which change a setting for a row take
too; the program run is told that its parent holds it (HALVEK_FS_SETTINGS_HELD), so that its
rows change them without waiting for it.

    python3 protected_settings.py debian|off PROGRAM [ARGUMENT...]

Exits with the program's status; with 77 (a skipped test, to CTest) where the settings cannot
be set: not root, or a kernel without them."""
import fcntl
import os
import signal
import subprocess
import sys

SETTINGS = {
    "debian": {"protected_fifos": "1", "protected_hardlinks": "1", "protected_regular": "2",
               "protected_symlinks": "1"},
    "off": {"protected_fifos": "0", "protected_hardlinks": "0", "protected_regular": "0",
            "protected_symlinks": "0"},
}
SKIPPED = 77


def read_setting(name):
    with open("/proc/sys/fs/" + name) as f:
        return f.read().strip()


def write_setting(name, value):
    with open("/proc/sys/fs/" + name, "w") as f:
        f.write(value)


def stop_on_signal(number, _frame):
    """Ends the run as an exception, so that the settings are put back on the way out: CTest's
    timeout and a user's Ctrl-C end it by a signal (SIGKILL alone cannot be caught)."""
    raise SystemExit(128 + number)


def main():
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, stop_on_signal)
    wanted = SETTINGS[sys.argv[1]]
    command = sys.argv[2:]
    folder = os.open("/proc/sys/fs", os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(folder, fcntl.LOCK_EX)
    before = {}
    try:
        for name, value in wanted.items():
            try:
                before[name] = read_setting(name)
                write_setting(name, value)
            except OSError as error:
                print(f"SKIPPED: fs.{name} cannot be set here: {error}")
                return SKIPPED
            if read_setting(name) != value:
                print(f"SKIPPED: fs.{name} does not take {value} here")
                return SKIPPED
        print("fs settings:", " ".join(f"{name}={value}" for name, value in wanted.items()),
              flush=True)
        return subprocess.run(command, env=dict(os.environ, HALVEK_FS_SETTINGS_HELD="1")).returncode
    finally:
        for name, value in before.items():
            write_setting(name, value)
        os.close(folder)


if __name__ == "__main__":
    sys.exit(main())
