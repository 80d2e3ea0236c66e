#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build, then the debug build under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release
cmake --workflow --preset dev
