#!/bin/sh
# Runs the Windows pieces of the FSUIPC link under Wine in a virtual X display:
# the stand-in as a real window of class UIPCMAIN, the probe as the FSUIPC
# client over the real kernel32/user32 calls. Checks:
#   1. no stand-in: the probe fails with the "not found" text;
#   2. stand-in playing the flight: the probe's sample is the decoding of one
#      of the flight's samples (checked by the native stand-in's --match);
#   3. stand-in that never answers: the probe fails with the "no answer" text
#      after its 5-second time-out;
#   4. stand-in answering result 2: the same "no answer" text.
# Every wait is bounded; the Wine server of the private prefix is killed at
# the end. Exit status 0 when all checks pass, 77 (skipped) when Wine or
# xvfb-run is missing.
#
# usage: run_wine_test.sh CROSS_BUILD_DIR NATIVE_STANDIN FLIGHT WORK_DIR
set -eu

if [ "${1:-}" = "--inside-display" ]; then
  shift
  INSIDE=1
else
  INSIDE=0
fi
CROSS=$1
NATIVE_STANDIN=$2
FLIGHT=$3
WORK=$4

NOT_FOUND="找不到 FSUIPC，请确认 FSX 已启动并安装了 FSUIPC4"
NO_ANSWER="FSX 已运行但 FSUIPC 未响应：请确认已安装 FSUIPC4，并且已进入飞行界面"

if [ "$INSIDE" = 0 ]; then
  for tool in wine wineboot wineserver xvfb-run; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/setup installs it)"
      exit 77
    fi
  done
  rm -rf "$WORK"
  mkdir -p "$WORK"
  export WINEPREFIX="$WORK/prefix"
  export WINEDEBUG=-all
  # No Mono or Gecko installers during the prefix's set-up.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  status=0
  # -a: a free display number, so that tests can run side by side.
  timeout 170 xvfb-run -a -s "-screen 0 640x480x24" sh "$0" --inside-display "$CROSS" "$NATIVE_STANDIN" "$FLIGHT" "$WORK" || status=$?
  timeout 20 wineserver -k 2>/dev/null || true
  exit "$status"
fi

# --- inside the virtual display ---
PROBE="$CROSS/fsuipc-probe.exe"
STANDIN="$CROSS/fsuipc-standin.exe"
failures=0
standin_pid=""

cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  timeout 20 wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The probe's standard error without carriage returns.
probe() {
  rc=0
  timeout 60 wine "$PROBE" >"$WORK/probe.out" 2>"$WORK/probe.err" || rc=$?
  tr -d '\r' <"$WORK/probe.err" >"$WORK/probe.err.txt"
  tr -d '\r' <"$WORK/probe.out" >"$WORK/probe.out.txt"
  echo "probe exit $rc: $(cat "$WORK/probe.out.txt") $(cat "$WORK/probe.err.txt")"
  return 0
}

# Starts the stand-in with the given options and waits (at most 60 s) for its
# window.
start_standin() {
  : >"$WORK/standin.out"
  timeout 90 wine "$STANDIN" "$FLIGHT" --max-seconds 80 "$@" >"$WORK/standin.out" 2>&1 &
  standin_pid=$!
  i=0
  while ! grep -q "ready" "$WORK/standin.out" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 600 ] || ! kill -0 "$standin_pid" 2>/dev/null; then
      fail "the stand-in did not come up: $(cat "$WORK/standin.out")"
      return 1
    fi
    sleep 0.1
  done
  return 0
}

stop_standin() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  standin_pid=""
  # Wine ends the window with its process; wait until it is gone (at most 10 s).
  sleep 0.5
}

echo "== initialising the Wine prefix"
timeout 120 wineboot -i >/dev/null 2>&1 || { echo "FAIL: wineboot -i"; exit 1; }

echo "== 1. no stand-in"
probe
[ "$rc" = 1 ] || fail "probe exit $rc, expected 1"
[ "$(cat "$WORK/probe.err.txt")" = "$NOT_FOUND" ] || fail "error text: $(cat "$WORK/probe.err.txt")"

echo "== 2. stand-in playing the flight"
if start_standin --loop; then
  probe
  [ "$rc" = 0 ] || fail "probe exit $rc, expected 0"
  "$NATIVE_STANDIN" "$FLIGHT" --match "$WORK/probe.out.txt" || fail "the probe's sample is not the flight's"
  stop_standin
fi

echo "== 3. stand-in that never answers"
if start_standin --hold --no-answer; then
  probe
  [ "$rc" = 1 ] || fail "probe exit $rc, expected 1"
  [ "$(cat "$WORK/probe.err.txt")" = "$NO_ANSWER" ] || fail "error text: $(cat "$WORK/probe.err.txt")"
  stop_standin
fi

echo "== 4. stand-in answering result 2"
if start_standin --hold --result 2; then
  probe
  [ "$rc" = 1 ] || fail "probe exit $rc, expected 1"
  [ "$(cat "$WORK/probe.err.txt")" = "$NO_ANSWER" ] || fail "error text: $(cat "$WORK/probe.err.txt")"
  stop_standin
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all Wine checks passed"
