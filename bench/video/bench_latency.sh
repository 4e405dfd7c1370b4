#!/bin/sh
# Runs the key-to-picture latency probe on its own X server (Xvfb, 24-bit,
# Mesa's software OpenGL): the demo in a window, jumps pressed through XTest,
# the window's pixels polled; medians and 90th percentiles per configuration.
#   bench_latency.sh <bench_video_latency> <jadekite> <demo data> [--jumps N] [--rounds R] [--present] [--shots DIR] [--baseline PROG]
set -eu
probe=$1; shift
exec xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$probe" "$@"
