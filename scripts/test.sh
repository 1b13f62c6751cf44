#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build, and runs every
# test: the fuzz runs and the builds of the libFuzzer binaries and of the
# release program among them.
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
test_cxx=${ZARN_TEST_CXX:-clang++-16}
case $test_cxx in
  *clang++*) test_cc=${test_cxx/clang++/clang} ;;
  *g++*) test_cc=${test_cxx/g++/gcc} ;;
  *) test_cc=cc ;;
esac
# A build folder configured with another compiler starts afresh: CMake would
# drop its settings and configure again without the options given here.
cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$cached" ] && [ "$cached" != "$(command -v "$test_cxx")" ]; then
  rm -f "$build/CMakeCache.txt"
fi
# The libFuzzer binaries are built apart, without optimisation, from only the
# fuzz targets and what they link. Built in the test build instead, the
# coverage instrumentation of the libraries they link cost the tests of those
# libraries more processor time (the core's a quarter more) than this whole
# build takes.
cmake -S . -B "$fuzz" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DZARN_SANITIZE=ON -DZARN_GUI=OFF -DZARN_BENCH=OFF -DZARN_FUZZ=ON -DZARN_FUZZ_ONLY=ON >/dev/null
# The program as the run command builds it (release, the same instructions
# without the debug information): some window-manager tests and the
# recordings at the program's own pace run against it too, since a freed
# pointer can crash only that build.
cmake -S . -B "$release" -G Ninja -DZARN_TESTS=OFF -DZARN_BENCH=OFF -DZARN_DEBUG_INFO=OFF >/dev/null
cmake -S . -B "$build" -G Ninja "-DCMAKE_C_COMPILER=$test_cc" "-DCMAKE_CXX_COMPILER=$test_cxx" \
  -DZARN_SANITIZE=ON -DZARN_WERROR=ON -DZARN_BENCH=OFF -DZARN_FUZZ=OFF \
  -DZARN_FUZZ_RUN=ON "-DZARN_FUZZ_BUILD_DIR=$PWD/$fuzz" "-DZARN_RELEASE_PROGRAM=$PWD/$release/out/zarn" >/dev/null
cmake --build "$build"
built=$(date +%s)
export QT_QPA_PLATFORM=offscreen
status=0
# The other two builds start at the lowest priority while the tests that need
# neither of them run: a quarter of the tests' time waits on windows, servers
# and helper processes, and on a two-core machine those builds took a third of
# the whole run. What is left of them when those tests end is built at the
# usual priority (on a machine busy with other work the lowest priority would
# starve them), and then the tests labelled "built-apart" run.
build_apart() {
  cmake --build "$fuzz" --target zarn_fuzz_patchfile zarn_fuzz_handover zarn_fuzz_clusterframes \
    zarn_fuzz_clusterpackets zarn_fuzz_xmlnodes zarn_fuzz_oscdecoder zarn_fuzz_artnetreceive zarn_fuzz_httprequest \
    zarn_fuzz_xfiles zarn_fuzz_imagefiles zarn_fuzz_imageanswers &&
  cmake --build "$release" --target zarn
}
# In a process group of its own, which goes with the script however it ends.
set -m
( renice -n 19 -p "$BASHPID" >/dev/null 2>&1; build_apart >/dev/null 2>&1 ) &
apart=$!
set +m
trap 'kill -- -"$apart" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The default set: every label but "long" (the full-size runs of tests whose
# property the default set proves at a smaller size; README). A test still
# running after 15 minutes has hung: it fails rather than hold the run. Two
# tests more than the cores: a quarter of the tests' time is spent waiting on
# windows, servers and helper processes, and a two-core run took 410 s
# instead of 494.
jobs=$(($(nproc) + 2))
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE '^(long|built-apart)$' "$@" || status=$?
# The build tool removes the outputs of the compilers it stops, and the build
# below picks up from there (nothing, when the builds are done).
kill -- -"$apart" 2>/dev/null || true
wait "$apart" 2>/dev/null || true
while kill -0 -- -"$apart" 2>/dev/null; do sleep 0.2; done
after=$(date +%s)
if build_apart; then
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -L '^built-apart$' -LE '^long$' "$@" || status=$?
else
  echo "the libFuzzer or the release build failed"
  status=1
fi
end=$(date +%s)
if command -v ccache >/dev/null; then ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | head -2 || true; fi
echo "install and test build: $((built - start)) s; tests beside the other builds: $((after - built)) s;" \
  "the rest of those builds and their tests: $((end - after)) s; in all: $((end - start)) s"
exit $status
