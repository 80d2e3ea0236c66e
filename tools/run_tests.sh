#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build, the hardened Linux release with its
# Debian package and tarball, the debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the decoding fuzzer for a bounded time, the Linux releases for
# 64-bit and 32-bit ARM, cross-built and tested under qemu, and the 32-bit Windows program under
# Wine with its zip. The release files land in build/package/.
# Without a cross compiler, qemu or Wine the part that needs it is skipped, and the run says so;
# in CI (CI=true) it fails instead. With --install it first installs, on Debian or Ubuntu, all
# that the suite needs and the machine lacks (tools/install_needs.sh tests).
set -euo pipefail
cd "$(dirname "$0")/.."
# As root the tests also run the program as the user nobody, who must be able to reach it.
if [ "$(id -u)" -eq 0 ] &&
   ! setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups test -x "$PWD"; then
  echo "ERROR: the tests run the program as the user nobody too, who cannot enter $PWD (a" \
       "folder on the way is closed to others, as /root is): clone into a folder that others" \
       "may enter, such as /srv or /opt." >&2
  exit 1
fi
case ${1:-} in
  --install) bash tools/install_needs.sh tests ;;
  "") ;;
  *) echo "Usage: bash tools/run_tests.sh [--install]" >&2; exit 2 ;;
esac

cmake --workflow --preset release
cmake --workflow --preset linux-release
cmake --workflow --preset dev
# What the sweep of the file layer's calls found, by kind (it is one of the tests above).
build/dev/tests/halvek_sweep_tests --gtest_brief=1
# The decoding fuzzer, for a bounded time (HALVEK_FUZZ_SECONDS, 60 by default).
cmake --preset fuzz -DHALVEK_FUZZ_SECONDS="${HALVEK_FUZZ_SECONDS:-60}"
cmake --build --preset fuzz
ctest --preset fuzz

skipped=()
# Runs the workflow $1 when the commands $3... are there, else notes the Debian packages $2.
cross_workflow() {
  local preset=$1 packages=$2 tool
  shift 2
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      skipped+=("$preset (install $packages)")
      return
    fi
  done
  cmake --workflow --preset "$preset"
}
# The compilers that cmake/aarch64-linux-gnu.cmake, cmake/arm-linux-gnueabihf.cmake and
# cmake/mingw-w64-i686.cmake name, and what runs their programs here.
cross_workflow linux-arm64-release "g++-aarch64-linux-gnu qemu-user" \
  aarch64-linux-gnu-g++ qemu-aarch64
cross_workflow linux-armhf-release "g++-arm-linux-gnueabihf qemu-user" \
  arm-linux-gnueabihf-g++ qemu-arm
cross_workflow windows-release "g++-mingw-w64-i686 wine wine32:i386" \
  i686-w64-mingw32-g++-win32 wine
if [ ${#skipped[@]} -eq 0 ]; then
  echo "All tests ran: native, Linux release, sanitizers, fuzzer, ARM Linux (under qemu) and" \
       "Windows (Halvek.exe under Wine)."
elif [ "${CI:-}" = "true" ]; then
  echo "ERROR: these tests cannot run here: ${skipped[*]}" >&2
  exit 1
else
  echo
  for part in "${skipped[@]}"; do
    echo "NOTE: the tests of $part were SKIPPED (see README.md)."
  done
fi
