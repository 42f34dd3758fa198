#!/usr/bin/env bash
# The sanitizer stage, after the main test suite:
#   build-tsan  ThreadSanitizer (g++): the processor's audio, message and pool threads at once
#   build-fuzz  AddressSanitizer + UndefinedBehaviorSanitizer (clang 14, libFuzzer): every fuzzer,
#               each for a bounded time (KORVEND_FUZZ_SECONDS, default 60)
# Only the targets these need are built; the plug-in formats are not.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${KORVEND_FUZZ_SECONDS:-60}"

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEND_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan --target korvend_plugin_thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  build-tsan/tests/plugin/korvend_plugin_thread_tests

# editor: the web view helper's reader and writer threads, the page messages against the pool
cmake --build build-tsan --target korvend_editor_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" DISPLAY=:99999 \
  build-tsan/tests/editor/korvend_editor_tests

echo "== libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer"
SAN="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKORVEND_FUZZ=ON -DKORVEND_BENCH=OFF \
  -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

# name, seed corpus folder, dictionary (or "")
FUZZERS=(
  "korvend_fuzz_processor tests/plugin/fuzz/corpus tests/plugin/fuzz/processor.dict"
  # editor: JSON values as the page's "toPlugin" messages (tests/editor/fuzz_to_plugin.cpp)
  "korvend_editor_fuzz tests/editor/fuzz_seeds tests/editor/to_plugin.dict"
)
targets=()
for f in "${FUZZERS[@]}"; do
  read -r name _ _ <<<"$f"
  targets+=("$name")
done
cmake --build build-fuzz --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
for f in "${FUZZERS[@]}"; do
  read -r name seeds dict <<<"$f"
  bin=$(find build-fuzz -type f -name "$name" -perm -u+x | head -n1)
  work="build-fuzz/corpus-$name"
  mkdir -p "$work"
  cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  args=(-max_total_time="$FUZZ_SECONDS" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1)
  if [ -n "$dict" ]; then
    args+=(-dict="$dict")
  fi
  echo "-- $name for ${FUZZ_SECONDS}s"
  "$bin" "${args[@]}" "$work"
done
