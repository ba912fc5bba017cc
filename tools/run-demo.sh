#!/usr/bin/env bash
# The main job: builds the VST3 bundle "Brevanto Tessaline.vst3" and the project's own host
# tessaline-host, then renders a generated test signal through the bundle, loaded as a DAW
# loads it, into out/tessaline-demo.wav, and prints what was loaded, the parameter values used
# and the output level.
# Extra arguments go to tessaline-host, e.g.:  tools/run-demo.sh --set "Noise Amount=120"
#                                             tools/run-demo.sh --input my.wav --output out/my.wav
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-dependencies.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" --target BrevantoTessaline_VST3 tessaline-host

bundle="build/plugin/BrevantoTessaline_artefacts/RelWithDebInfo/VST3/Brevanto Tessaline.vst3"
mkdir -p out
build/tools/host/tessaline-host --plugin "$bundle" --signal sine --seconds 4 \
    --output out/tessaline-demo.wav "$@"
