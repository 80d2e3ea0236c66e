#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build, the hardened Linux release with its
# Debian package and tarball, the debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the decoding fuzzer for a bounded time, and the 32-bit Windows
# program under Wine with its zip. The release files land in build/package/.
# Without the mingw-w64 cross compiler or Wine the Windows part is skipped, and the run says so;
# in CI (CI=true) it fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release
cmake --workflow --preset linux-release
cmake --workflow --preset dev
# The decoding fuzzer, for a bounded time (HALVEK_FUZZ_SECONDS, 60 by default).
cmake --preset fuzz -DHALVEK_FUZZ_SECONDS="${HALVEK_FUZZ_SECONDS:-60}"
cmake --build --preset fuzz
ctest --preset fuzz

missing=()
# The compiler that cmake/mingw-w64-i686.cmake names.
command -v i686-w64-mingw32-g++-win32 >/dev/null || missing+=("g++-mingw-w64-i686")
command -v wine >/dev/null || missing+=("wine wine32:i386")
if [ ${#missing[@]} -eq 0 ]; then
  cmake --workflow --preset windows-release
  echo "All tests ran: native, Linux release, sanitizers, fuzzer and Windows" \
       "(Halvek.exe under Wine)."
elif [ "${CI:-}" = "true" ]; then
  echo "ERROR: the Windows tests cannot run here; missing: ${missing[*]}" >&2
  exit 1
else
  echo
  echo "NOTE: the Windows tests were SKIPPED; install ${missing[*]} to run them (see README.md)."
fi
