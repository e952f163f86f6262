#!/usr/bin/env bash
# Builds everything and runs every test suite: unit tests (also under
# AddressSanitizer+UBSan and ThreadSanitizer), desktop tests under Xvfb with a
# private D-Bus session and keyring, page tests in headless Chromium, the
# end-to-end tests of the real program, and the fuzz targets (libFuzzer) on
# their seed corpora and for a few seconds each.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh test || exit 1

passed=0
failed=0
failed_names=()
skipped_names=()
suite() {
  local name=$1
  shift
  echo "=== ${name}"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
  fi
}
# A suite that may find what it needs missing on this machine: its exit
# status 77 (it says why) counts as skipped, not as passed.
suite_or_skip() {
  local name=$1
  shift
  echo "=== ${name}"
  "$@"
  case $? in
    0) passed=$((passed + 1)) ;;
    77) skipped_names+=("$name") ;;
    *) failed=$((failed + 1)); failed_names+=("$name") ;;
  esac
}

# Every build states each option that decides what is built, and has a
# folder of its own: a value cached by another configuration of the same
# folder (the README's build of the program, say) never changes what is tested.
build() {  # build FOLDER [cmake options...]
  local folder=$1
  shift
  cmake -S "$root" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVQ_TESTS=ON "$@" >/dev/null &&
    cmake --build "$folder" -j "$jobs"
}
# A suite that finds no test fails: CTest says "No tests were found!!!".
ctest_options=(--no-tests=error --output-on-failure --timeout 300)

tests_build=$root/build-tests
mkdir -p artifacts
suite "build" build "$tests_build" -DZIVQ_DESKTOP=ON -DZIVQ_BENCHMARKS=ON -DZIVQ_FUZZ=OFF -DZIVQ_SANITIZE=
if [ "$failed" -eq 0 ]; then
  suite "unit and desktop tests" scripts/desktop-session.sh \
    ctest --test-dir "$tests_build" "${ctest_options[@]}" -j 1
  suite "page tests" tests/page/run.sh
  suite "end-to-end tests" scripts/desktop-session.sh tests/e2e/run.sh "$tests_build"
  suite_or_skip "end-to-end tests on Wayland (KWin)" tests/wayland/run.sh "$tests_build"
  suite_or_skip "end-to-end tests on GNOME Shell" tests/gnome/run.sh "$tests_build"
fi

core_options=(-DZIVQ_DESKTOP=OFF -DZIVQ_BENCHMARKS=OFF)
suite "build (AddressSanitizer)" build build-asan "${core_options[@]}" -DZIVQ_FUZZ=OFF -DZIVQ_SANITIZE=address
suite "unit tests (AddressSanitizer)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan "${ctest_options[@]}" -j "$jobs"
suite "build (ThreadSanitizer)" build build-tsan "${core_options[@]}" -DZIVQ_FUZZ=OFF -DZIVQ_SANITIZE=thread
suite "unit tests (ThreadSanitizer)" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan "${ctest_options[@]}" -j "$jobs"

build_fuzz_targets() {  # libFuzzer needs clang
  CC=clang CXX=clang++ build build-fuzz "${core_options[@]}" -DZIVQ_FUZZ=ON -DZIVQ_SANITIZE=
}
suite "build (libFuzzer targets)" build_fuzz_targets
suite "fuzz targets (seed corpora, then 5 s each)" tests/fuzz/run.sh "$root/build-fuzz"

if [ ${#skipped_names[@]} -gt 0 ]; then
  printf 'skipped suite: %s\n' "${skipped_names[@]}"
fi
if [ "$failed" -gt 0 ]; then
  printf 'failed suite: %s\n' "${failed_names[@]}"
fi
echo "suites: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
