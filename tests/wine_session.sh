#!/bin/sh
# Keeps one Wine server running while the tests of the Windows build run, so that each start of a
# Windows program takes a fraction of a second instead of several; `stop` ends it.
set -eu
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # A server left on this prefix (the build's own) by an earlier, interrupted run goes first.
    wineserver -k 2>/dev/null || true
    # The server and the helpers that Wine starts outlive this script: they must not hold its
    # output open, or the test runner would wait for them.
    wineserver -p </dev/null >/dev/null 2>&1
    # The first start of a new prefix sets it up; doing it here keeps the tests from racing it.
    wine wineboot -i </dev/null >"$WINEPREFIX/wineboot.log" 2>&1
    ;;
  stop)
    wineserver -k
    ;;
esac
