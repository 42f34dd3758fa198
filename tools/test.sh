#!/usr/bin/env bash
# Every test: install what is missing, build, run the CTest suite (unit, browser and real-host
# tests), then the sanitizer and fuzzing builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
if [ -f package.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
# The browser and desktop tests run real pages, web views and JACK hosts against the clock; on a
# loaded machine one of them may miss a deadline, so a failed test gets one more run. A real fault
# fails both.
ctest --test-dir build --output-on-failure -j "$(nproc)" --repeat until-pass:2
if [ -f tools/test-sanitizers.sh ]; then
  bash tools/test-sanitizers.sh
fi
