#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${ZARN_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DZARN_SANITIZE=ON -DZARN_WERROR=ON -DZARN_BENCH=ON
cmake --build "$build"
# The libFuzzer build of the fuzz targets (clang, a folder of its own); ctest runs
# it for a bounded time (label "fuzz"). Without it those runs report "skipped";
# the seeds still run in the test build.
fuzz=build/fuzz
rm -f "$fuzz/out/zarn_fuzz_patchfile" "$fuzz/out/zarn_fuzz_handover"
if command -v clang++-16 >/dev/null; then
  cmake -S . -B "$fuzz" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DZARN_SANITIZE=ON -DZARN_GUI=OFF -DZARN_BENCH=OFF -DZARN_FUZZ=ON \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null \
    && cmake --build "$fuzz" --target zarn_fuzz_patchfile zarn_fuzz_handover \
    || echo "warning: the libFuzzer build failed; the fuzz runs are skipped" >&2
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
