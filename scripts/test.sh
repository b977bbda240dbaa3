#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a normal
# build and once with AddressSanitizer and UndefinedBehaviorSanitizer, the
# engine, reporter and install suites and the unattended end-to-end tests under
# ThreadSanitizer (SKIP_TSAN=1 skips them), then each fuzz target for a
# short while (scripts/fuzz.sh; FUZZ_SECONDS, default 10, per target), and finally the release checks (scripts/release/check.sh:
# the release build, its ABI gate and its run in Debian 11 and 13 roots;
# SKIP_RELEASE=1 skips them). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

JOBS="${JOBS:-2}"
run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 300)
  # The fault matrix's one-line summary (tests/reliability).
  grep -h "^fault matrix:" "$dir/Testing/Temporary/LastTest.log" || true
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DDOWNLOADER_SANITIZE=ON
fi
if [ "${SKIP_TSAN:-0}" != "1" ]; then
  # ThreadSanitizer over the suites where threads meet: the download engine,
  # the analytics reporter, the install flow and the whole program end to
  # end (unattended). tests/tsan.supp says why each suppression is there.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOWNLOADER_TSAN=ON
  cmake --build build-tsan -j "$JOBS" --target engine_tests telemetry_tests install_tests e2e_tests downloader \
    private_network
  # Each in a network of its own, as ctest runs every test (tests/CMakeLists.txt).
  net=build-tsan/tests/private_network
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
  # GLib's slice allocator synchronises inside libglib, out of the
  # sanitizer's sight: plain malloc instead (see tests/tsan.supp).
  export G_SLICE=always-malloc
  "$net" build-tsan/tests/engine/engine_tests
  # The analytics reporter: its sender thread, queue and at-once sends.
  "$net" build-tsan/tests/telemetry/telemetry_tests --gtest_filter='Reporter*:Analytics*'
  # The install flow driven through the main window on the headless host:
  # checks, worker, verification, installer run, message boxes.
  "$net" build-tsan/tests/install/install_tests
  # The whole program end to end without a display; the window's end-to-end
  # tests wait for screens with limits made for a normal build.
  "$net" build-tsan/tests/e2e/e2e_tests --gtest_filter='Unattended*'
  unset TSAN_OPTIONS G_SLICE
fi
if [ "${SKIP_FUZZ:-0}" != "1" ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
fi
if [ "${SKIP_RELEASE:-0}" != "1" ]; then
  bash scripts/release/check.sh
fi
