#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${ZARN_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DZARN_SANITIZE=ON -DZARN_WERROR=ON -DZARN_BENCH=ON
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
