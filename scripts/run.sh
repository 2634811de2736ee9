#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: builds the library and runs the Java demo host against the
# simulated receiver playing two real captures. The demo tunes to the first
# station, seeks up to the second, and prints every reading and the station
# name and radiotext as they build up; it ends by itself once both texts are in (about 15 s, at most 20 s).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
corvane_install_deps

build=build/run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target corvane corvane_sim corvane-sim corvane_demo

# Radiozurnal on 89.7 MHz and Radio F1 on 93.4 MHz, in real time.
exec "$build/tools/corvane-sim/corvane-sim" \
  --station 89.7=data/rds/cro-radiozurnal.hex \
  --station 93.4=data/rds/radio-f1.hex \
  -- java -Djava.library.path="$build/JNIBackends/Corvane" \
       -jar "$build/host/corvane-demo.jar" 89700 20
