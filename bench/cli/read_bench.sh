#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# vt640ctl read against the virtual module at 57600 baud, polling every 25 ms for 10 s: every poll
# must be answered and printed (0 lost) at no more than 2 % of one core. Prints the figures.
set -euo pipefail
build=${1:-build}
ctl=$build/bin/vt640ctl
sim=$build/bin/vt640-sim
interval_ms=${VT640_BENCH_INTERVAL_MS:-25}
duration_s=${VT640_BENCH_DURATION_S:-10}
if [[ ! -x $ctl || ! -x $sim ]]; then
  echo "vt640ctl or vt640-sim not built: skipped"
  exit 0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt640-bench-XXXXXX")
export VT640_PORTS_DIR=$tmp/ports
mkdir -p "$VT640_PORTS_DIR"
"$sim" --com 7 --baud 57600 >"$tmp/sim.log" 2>&1 &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -e $VT640_PORTS_DIR/COM7 ]] && break; sleep 0.05; done

TIMEFORMAT='%R %U %S'
{ time "$ctl" read --port COM7 --baud 57600 --interval "${interval_ms}ms" --duration "${duration_s}s" \
    --format json >"$tmp/out.json" 2>"$tmp/err.txt"; } 2>"$tmp/time.txt" || {
  echo "vt640ctl failed:"
  cat "$tmp/err.txt"
  exit 1
}
read -r real user sys <"$tmp/time.txt"

summary=$(tail -n 1 "$tmp/out.json")
field() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" <<<"$summary"; }
sent=$(field frames_sent)
readings=$(field readings)
dropped=$(field dropped)
bad=$(field bad_frames)
printed=$(grep -c '"type":"reading"' "$tmp/out.json" || true)
expected=$(( duration_s * 1000 / interval_ms ))

# Gaps between readings, from their timestamps (milliseconds of the day).
gaps=$(grep '"type":"reading"' "$tmp/out.json" | sed 's/.*"time":"[^T]*T\([0-9:.]*\).*/\1/' |
  awk -F'[:.]' '{ t = (($1 * 60 + $2) * 60 + $3) * 1000 + $4
                  if (NR > 1) { g = t - p; s += g; if (g > max) max = g; n++ } p = t }
                END { if (n) printf "%.1f %d", s / n, max; else print "0 0" }')
read -r gap_mean gap_max <<<"$gaps"

cpu=$(awk -v u="$user" -v s="$sys" -v r="$real" 'BEGIN { printf "%.2f", (u + s) / r * 100 }')
lost=$(( sent - printed ))
echo "interval ${interval_ms} ms, ${duration_s} s, 57600 baud"
echo "polls sent        $sent (expected about $expected, ratio $(awk -v a="$sent" -v b="$expected" 'BEGIN { printf "%.3f", a / b }'))"
echo "readings          $readings, printed $printed, dropped $dropped, bad frames $bad, lost $lost"
echo "gap between readings: mean $gap_mean ms, max $gap_max ms"
echo "time              real ${real} s, user ${user} s, sys ${sys} s"
echo "cpu               ${cpu} % of one core (goal <= 2 %)"
if [[ $lost -eq 0 && $dropped -eq 0 ]] && awk -v c="$cpu" 'BEGIN { exit !(c <= 2.0) }'; then
  echo "goal met: 0 lost, cpu <= 2 %"
else
  echo "goal MISSED"
fi
