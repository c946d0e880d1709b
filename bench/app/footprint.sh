#!/bin/sh
# Footprint of the client in simulated mode against an empty Qt window, both
# run the same way under a virtual display:
#   CPU time (user + system) over the run, as a share of one core;
#   peak resident memory (VmHWM);
#   time from the start of the process to the first telemetry shown.
#
#   bench/app/footprint.sh BUILD_DIR [SECONDS]     (default 60 s)
#
# Runs itself under xvfb-run when there is no display.
set -eu
build=${1:?usage: footprint.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
if [ -z "${DISPLAY:-}" ] && [ -z "${FOOTPRINT_UNDER_XVFB:-}" ]; then
  FOOTPRINT_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$build" "$seconds"
fi
tick=$(getconf CLK_TCK)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-footprint.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND...: runs the command for $seconds, then reports.
measure() {
  name=$1
  shift
  start=$(date +%s.%N)
  QUORVEL_TRACE_STARTUP=1 "$@" 2>"$work/$name.err" &
  pid=$!
  sleep "$seconds"
  # utime and stime are fields 14 and 15 of /proc/PID/stat (the name in
  # field 2 holds no spaces here).
  cpu_ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  hwm_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  first=$(sed -n 's/^first telemetry shown at //p' "$work/$name.err" | head -1)
  awk -v n="$name" -v c="$cpu_ticks" -v t="$tick" -v s="$seconds" -v h="$hwm_kib" -v st="$start" -v f="$first" 'BEGIN {
    cpu = c / t;
    printf "%-14s cpu %.2f s over %d s = %.3f%% of one core; peak RSS %.1f MiB", n, cpu, s, 100 * cpu / s, h / 1024;
    if (f != "") printf "; first telemetry shown %.0f ms after start", 1000 * (f - st);
    printf "\n";
  }'
  echo "$hwm_kib" >"$work/$name.hwm"
}

# Both files live beside the program; keep the run from touching a real queue.
dev_dir="$work/dev"
mkdir -p "$dev_dir"
cp "$build/src/app/quorvel-dev" "$dev_dir/"

measure empty_window "$build/bench/app/bench_app_empty_window"
measure quorvel-dev "$dev_dir/quorvel-dev" --mock
awk -v a="$(cat "$work/empty_window.hwm")" -v b="$(cat "$work/quorvel-dev.hwm")" \
  'BEGIN { printf "peak RSS above the empty window: %.1f MiB\n", (b - a) / 1024 }'
