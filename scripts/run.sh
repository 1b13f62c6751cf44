#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${ZARN_BUILD:-build/release}
# clang-16 (the install script installs it): the release build took three
# quarters of g++'s processor time.
. scripts/configure.sh
zarn_configure "$build" clang++-16 -DZARN_TESTS=OFF -DZARN_BENCH=OFF
cmake --build "$build" --target zarn
exec "$build/out/zarn" "$@"
