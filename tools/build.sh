#!/usr/bin/env bash
# The main job: install what is missing, build everything (engine, tools, plug-ins) and render
# the demo groove into out/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
mkdir -p out
if [ -x build/tools/render/korvend-render ]; then
  build/tools/render/korvend-render --out out/demo.wav
else
  build/tools/demo/korvend-demo out/demo.wav
fi
