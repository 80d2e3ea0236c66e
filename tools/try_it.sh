#!/usr/bin/env bash
# The first run on a fresh machine: installs what the build needs and the machine lacks
# (tools/install_needs.sh build), builds the release preset into build/release/ and converts
# the bundled sample log into examples/sf_image.bin, a complete 64 KiB image. The tests are
# the next step: bash tools/run_tests.sh --install.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_needs.sh build
cmake --preset release
cmake --build --preset release
# No key wait: standard input is not a terminal.
build/release/halvek examples/dump.log </dev/null
echo
