#!/usr/bin/env bash
# Every test: install what is missing, build, run the CTest suite (unit, browser and real-host
# tests), then the sanitizer and fuzzing builds.
#
# A stage that fails does not stop the stages after it, so one run shows every fault; the script
# still fails, at the end, naming the stages that failed. Only a failed set-up or build stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
if [ -f package.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

jobs=$(nproc)
failed=()
passed_total=0 failed_total=0
unit_log=$(mktemp) wallclock_log=$(mktemp)
trap 'rm -f "$unit_log" "$wallclock_log"' EXIT

# Adds up CTest's closing line ("N% tests passed, F tests failed out of T") from its output.
count() {
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1) || return 0
  local f t
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed_total=$((passed_total + t - f))
  failed_total=$((failed_total + f))
}

# 1. Everything that does not run against the wall clock, all cores at once, one try each.
if ! ctest --test-dir build --output-on-failure -j "$jobs" -LE '^(desktop|browser)$' | tee "$unit_log"; then
  failed+=("tests")
fi
count "$unit_log"

# 2. The tests that need a display, a browser or JACK and run against the clock (labels desktop
# and browser), once nothing else of the suite runs: each claims the cores it keeps busy
# (PROCESSORS in tests/CMakeLists.txt), so only as many start at once as the machine has room
# for, and the desktop ones take turns. On a loaded machine one of them may still miss a
# deadline, so a failed one gets one more run; CTest prints both runs, and a real fault fails
# both.
if ! ctest --test-dir build --output-on-failure -j "$jobs" -L '^(desktop|browser)$' --repeat until-pass:2 |
  tee "$wallclock_log"; then
  failed+=("wall-clock tests")
fi
count "$wallclock_log"
# A first run that failed shows as "Test #N: name ...***Failed" (or ***Timeout); a test named
# twice failed both runs.
second_tries=$({ grep -oE 'Test +#[0-9]+: [^ ]+ \.+\*\*\*' "$wallclock_log" || true; } | sed -E 's/.*: ([^ ]+) .*/\1/' |
  sort | uniq -c | awk '{ print $2 ($1 > 1 ? " (failed both runs)" : " (passed at its second run)") }' |
  paste -sd ',' | sed 's/,/, /g')
echo "wall-clock tests that needed a second run: ${second_tries:-none}"
# Some of them try a step again themselves and print it; CTest shows a passing test's output only
# in its log, so those lines are gathered here.
inner=$(awk 'match($0, /^[0-9]+\/[0-9]+ Testing: /) { name = substr($0, RLENGTH + 1) }
             /retry:|RETRY |retrying/ { print "  " name ": " $0 }' build/Testing/Temporary/LastTest.log 2>/dev/null || true)
echo "steps tried again inside the wall-clock tests:${inner:+$'\n'}${inner:- none}"

# 3. The sanitizer and fuzzing builds.
if [ -f tools/test-sanitizers.sh ]; then
  bash tools/test-sanitizers.sh || failed+=("sanitizers and fuzzers")
fi

echo "test: $passed_total passed, $failed_total failed"
if ((${#failed[@]} > 0)); then
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi
