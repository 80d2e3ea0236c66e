#!/usr/bin/env bash
# Installs, on Debian or Ubuntu, what this source needs and the machine lacks, and nothing when
# all of it is there: `build` for the release build (tools/try_it.sh), `tests` for the whole
# test suite and the release checks of CI (tools/run_tests.sh --install, .ci/run). This is the
# one list of the packages; as root it installs them, as another user through sudo, and with
# neither it says what to run.
set -euo pipefail

# The release preset: CMake and Ninja, the compiler, GoogleTest and Python 3 for the tests that
# it builds, Google Benchmark for the decoding benchmark, and git for the date of the last
# commit, which every release file carries.
BUILD_PACKAGES=(cmake ninja-build g++ git python3 libgtest-dev libbenchmark-dev)
# What the test suite adds: clang-format and clang-tidy for the release preset's checks, clang
# with its sanitizer and libFuzzer runtime for the decoding fuzzer; lintian, dpkg-dev and
# binutils check the Debian package; acl, dosfstools and fusefat let the tests make an image in
# a folder with a default ACL and on a FAT stick; the mingw-w64 compiler cross-builds
# Halvek.exe, and Wine (32-bit, from the i386 architecture) with the locales runs its tests;
# the two ARM cross compilers build the ARM programs and qemu-user runs their tests;
# debootstrap and qemu-user-static make the Debian roots in which tools/check_debian_roots.py
# tries the packages.
TEST_PACKAGES=(clang-format clang-tidy clang libclang-rt-dev lintian dpkg-dev binutils
               acl dosfstools fusefat g++-mingw-w64-i686 wine wine32:i386 locales
               g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user debootstrap
               qemu-user-static)
# Wine takes its ANSI code page from the locale: 1251 and 932 for the tests of names in other
# languages, 936 for the prefix in zh_CN.UTF-8 (C.UTF-8, with 1252, is always there).
TEST_LOCALES=(ru_RU ja_JP zh_CN)

usage() {
  echo "Usage: bash tools/install_needs.sh build|tests" >&2
  exit 2
}
[ $# -eq 1 ] || usage
case $1 in
  build) packages=("${BUILD_PACKAGES[@]}") locales=() ;;
  tests) packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") locales=("${TEST_LOCALES[@]}") ;;
  *) usage ;;
esac

# The packages of the list that dpkg does not hold installed (wine32:i386 by its architecture).
missing_packages=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing_packages+=("$package")
done
# The locales that `locale -a` does not list (it spells UTF-8 as utf8).
missing_locales=()
if [ ${#locales[@]} -gt 0 ]; then
  present=$(locale -a 2>/dev/null || true)
  for locale in "${locales[@]}"; do
    grep -qx "${locale}.utf8" <<<"$present" || missing_locales+=("$locale")
  done
fi
if [ ${#missing_packages[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  missing=("${missing_packages[@]}" "${missing_locales[@]/%/.UTF-8}")
  echo "Missing for '$1': ${missing[*]}"
  if command -v sudo >/dev/null; then
    exec sudo bash "$0" "$1"
  fi
  echo "ERROR: installing them needs root, and there is no sudo here. As root, run:" >&2
  echo "  bash $(cd "$(dirname "$0")" && pwd)/install_needs.sh $1" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing_packages[@]} -gt 0 ]; then
  if [[ " ${missing_packages[*]} " == *:i386\ * ]] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  apt-get install -y "${missing_packages[@]}"
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
  for locale in "${missing_locales[@]}"; do
    sed -i "s/^# *${locale}.UTF-8 UTF-8/${locale}.UTF-8 UTF-8/" /etc/locale.gen
    # Where the file does not offer it commented out (Ubuntu's lists none), it is added.
    if ! grep -qx "${locale}.UTF-8 UTF-8" /etc/locale.gen; then
      echo "${locale}.UTF-8 UTF-8" >>/etc/locale.gen
    fi
  done
  locale-gen
fi
