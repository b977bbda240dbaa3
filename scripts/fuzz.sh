#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz, replays every kept crashing input
# (fuzz/regressions/<target>/), then fuzzes each target for SECONDS from its
# seed corpus (fuzz/corpus/<target>/). The corpus grows in a temporary folder;
# the tree is never written. Prints the executions of each target.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 15 s, every target)
#
# A longer run on demand: scripts/fuzz.sh 600 layout. A crashing input is
# kept in the temporary folder, its path printed; copy it to
# fuzz/regressions/<target>/ once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-15}"
shift || true
JOBS="${JOBS:-2}"
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDOWNLOADER_FUZZ=ON -DDOWNLOADER_TESTS=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_targets

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for dir in fuzz/corpus/*/; do TARGETS+=("$(basename "$dir")"); done
fi

WORK=$(mktemp -d /tmp/dlfuzz-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
failed=0
for target in "${TARGETS[@]}"; do
  binary="$BUILD_DIR/fuzz/fuzz_$target"
  corpus="$WORK/$target"
  mkdir -p "$corpus" "$WORK/crashes-$target"
  cp -r "fuzz/corpus/$target/." "$corpus/"
  if [ -d "fuzz/regressions/$target" ] && [ -n "$(ls -A "fuzz/regressions/$target")" ]; then
    if ! "$binary" -runs=1 "fuzz/regressions/$target"/* >"$WORK/$target.replay" 2>&1; then
      echo "fuzz $target: a kept regression input fails again"; tail -30 "$WORK/$target.replay"; failed=1; continue
    fi
  fi
  if "$binary" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -max_len=65536 -timeout=10 \
       -artifact_prefix="$WORK/crashes-$target/" "$corpus" >"$WORK/$target.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$target.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $target: $runs executions in ${SECONDS_PER_TARGET} s"
  else
    echo "fuzz $target: FAILED"; grep -E "ERROR|SUMMARY|runtime error" "$WORK/$target.log" | head -5
    keep="/tmp/dlfuzz-crashes-$target"; mkdir -p "$keep"; cp "$WORK/crashes-$target"/* "$keep/" 2>/dev/null || true
    echo "  crashing input kept in $keep"; failed=1
  fi
done
exit $failed
