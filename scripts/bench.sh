#!/usr/bin/env bash
# Builds the native benchmarks in Release (build/bench) and runs the YUY2 conversion benchmark:
# our kernels, libyuv, swscale and the memory stream limit at 640x480, 1920x1080 and 3840x2160,
# cache-hot and from memory, then prints a table of times and ratios and whether the targets hold.
# Arguments go to the benchmark program, e.g. --benchmark_filter=1920x1080/hot.
# Run it on an otherwise idle machine: the figures are single-threaded wall-clock times.
set -eu
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFRAMEKEEP_BENCH=ON >/dev/null
cmake --build build/bench --target convert_bench
exec build/bench/bench/convert_bench "$@"
