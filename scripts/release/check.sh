#!/usr/bin/env bash
# The release checks of scripts/test.sh: builds the release (cached roots and
# libraries: the first run on a machine takes longest), runs the ABI gate on
# dist/ and the end-to-end run in Debian 11 and 13 roots (it needs the
# normal build's e2e_tests; SKIP_RELEASE_E2E=1 leaves it out). As root, or
# through sudo.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then exec sudo --preserve-env=JOBS,DEBIAN_MIRROR,DOWNLOADER_RELEASE_CACHE,SKIP_RELEASE_E2E bash "$0" "$@"; fi
start=$SECONDS
mkdir -p build
roots=""
if [ "${SKIP_RELEASE_E2E:-0}" != "1" ]; then
  # The test roots are made (first run only) while the release builds.
  bash scripts/release/e2e.sh --roots >build/release-roots.log 2>&1 &
  roots=$!
fi
RELEASE_TEST_DIR=$PWD/build/release-test bash scripts/build-release.sh dist
bash scripts/release/abi-check.sh dist
if [ -n "$roots" ]; then
  wait "$roots" || { cat build/release-roots.log >&2; exit 1; }
  bash scripts/release/e2e.sh dist build/release-test/demo-package build/tests/e2e/e2e_tests
fi
echo "release checks: passed in $((SECONDS - start)) s"
