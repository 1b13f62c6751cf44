#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build, the libFuzzer
# build of the fuzz targets and the release program, and runs every test (the
# fuzz runs among them).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/install-deps.sh
build=${ZARN_TEST_BUILD:-build/test}
fuzz=${ZARN_FUZZ_BUILD:-build/fuzz}
release=${ZARN_RELEASE_BUILD:-build/release-check}
# The benchmarks are built by their own command (README), not here: they run
# no test, and compiling them took minutes of a two-core machine's run.
# The test build compiles with clang (the install script installs clang-16):
# a library's batch of files took about 0.9 of g++'s processor time, and a
# test batch, with the precompiled GoogleTest and Qt header the test binaries
# share, less than half (ZARN_TEST_CXX=g++ builds it with g++).
. scripts/configure.sh
zarn_configure "$build" "${ZARN_TEST_CXX:-clang++-16}" \
  -DZARN_SANITIZE=ON -DZARN_WERROR=ON -DZARN_BENCH=OFF -DZARN_FUZZ=OFF \
  -DZARN_FUZZ_RUN=ON "-DZARN_FUZZ_BUILD_DIR=$PWD/$fuzz" "-DZARN_RELEASE_PROGRAM=$PWD/$release/out/zarn" >/dev/null
cmake --build "$build"
# The libFuzzer binaries are built apart, without optimisation, from only the
# fuzz targets and what they link. Built in the test build instead, the
# coverage instrumentation of the libraries they link cost the tests of those
# libraries more processor time (the core's a quarter more) than this whole
# build takes.
zarn_configure "$fuzz" clang++-16 \
  -DZARN_SANITIZE=ON -DZARN_GUI=OFF -DZARN_BENCH=OFF -DZARN_FUZZ=ON -DZARN_FUZZ_ONLY=ON >/dev/null
cmake --build "$fuzz" --target zarn_fuzz_patchfile zarn_fuzz_handover zarn_fuzz_clusterframes zarn_fuzz_clusterpackets zarn_fuzz_xmlnodes \
  zarn_fuzz_oscdecoder zarn_fuzz_artnetreceive zarn_fuzz_httprequest zarn_fuzz_xfiles zarn_fuzz_imagefiles zarn_fuzz_imageanswers
# The program as the run command builds it (release with clang-16, the same
# instructions without the debug information): some window-manager tests run against it
# too, since a freed pointer can crash only that build.
zarn_configure "$release" clang++-16 -DZARN_TESTS=OFF -DZARN_BENCH=OFF -DZARN_DEBUG_INFO=OFF >/dev/null
cmake --build "$release" --target zarn
built=$(date +%s)
export QT_QPA_PLATFORM=offscreen
status=0
# The default set: every label but "long" (the full-size runs of tests whose
# property the default set proves at a smaller size; README). A test still
# running after 15 minutes has hung: it fails rather than hold the run. Two
# tests more than the cores: a quarter of the tests' time is spent waiting on
# windows, servers and helper processes, and a two-core run took 410 s
# instead of 494.
ctest --test-dir "$build" --output-on-failure -j "$(($(nproc) + 2))" --timeout 900 -LE '^long$' "$@" || status=$?
end=$(date +%s)
if command -v ccache >/dev/null; then ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | head -2 || true; fi
echo "install and build: $((built - start)) s; tests: $((end - built)) s; in all: $((end - start)) s"
exit $status
