#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# vt640ctl scan and read --modules against the virtual module with --wire-time, as ratios:
#   the 6 x 32 sweep against the sum of its probes' lower bounds (goal <= 1.2),
#   --stop-at-first on a module at factory settings against one probe at 9600 (goal <= 1.2),
#   one round of 32 modules against the wire limit at 57600 and 9600 (goal <= 1.1, 0 lost),
#   and false finds in many small scans of a line with --garbage 0.3 --flood 2000 (goal 0).
set -euo pipefail
build=${1:-build}
ctl=$build/bin/vt640ctl
sim=$build/bin/vt640-sim
scans=${VT640_BENCH_SCANS:-1000}
if [[ ! -x $ctl || ! -x $sim ]]; then
  echo "vt640ctl or vt640-sim not built: skipped"
  exit 0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt640-bus-bench-XXXXXX")
export VT640_PORTS_DIR=$tmp/ports
mkdir -p "$VT640_PORTS_DIR"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# start_sim COM ARGS...: a module on COMn, waits for its link.
start_sim() {
  local com=$1
  shift
  "$sim" --com "$com" "$@" >"$tmp/sim$com.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [[ -e $VT640_PORTS_DIR/COM$com ]] && return 0; sleep 0.02; done
  echo "vt640-sim on COM$com did not start"; cat "$tmp/sim$com.log"; exit 1
}
stop_sims() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
}
now_ns() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { exit !(r <= g) }' && echo "goal met (<= $2)" || echo "goal MISSED (> $2)"; }

# Lower bound of one probe in ns: 7 + 11 bytes of 10 bits, and the longest delay.
lower_ns() { awk -v b="$1" -v d="$2" 'BEGIN { printf "%.0f", 180 * 1e9 / b + d * 1e6 }'; }

echo "-- scan: the whole 6 x 32 sweep, --max-delay 50 (module 1 at 9600, --wire-time)"
start_sim 7 --wire-time
t0=$(now_ns)
"$ctl" scan --port COM7 --format json >"$tmp/sweep.json" 2>"$tmp/sweep.err" || true
t1=$(now_ns)
bound=0
for b in 9600 19200 57600 38400 4800 2400; do bound=$((bound + 32 * $(lower_ns $b 50))); done
elapsed=$((t1 - t0))
r=$(ratio $elapsed $bound)
echo "planned           $(sed -n 's/.* \([0-9.]* s\) planned.*/\1/p' "$tmp/sweep.err")"
echo "elapsed           $(ratio $elapsed 1000000000) s (whole process), lower bound $(ratio $bound 1000000000) s"
echo "found             $(tail -n 1 "$tmp/sweep.json" | sed 's/.*"found":\(\[[^]]*\]\).*/\1/')"
echo "sweep ratio       $r  $(verdict "$r" 1.2)"

echo "-- scan --stop-at-first: module 1 at factory settings, against one probe at 9600"
probe=$(awk 'BEGIN { printf "%.0f", (70 + 110) * 1e9 / 9600 + 50e6 + 4e6 }')
best=""
all=()
for _ in 1 2 3 4 5 6 7; do
  t0=$(now_ns)
  "$ctl" scan --port COM7 --stop-at-first --format json >/dev/null 2>&1
  t1=$(now_ns)
  all+=($((t1 - t0)))
done
median=$(printf '%s\n' "${all[@]}" | sort -n | sed -n 4p)
r=$(ratio "$median" "$probe")
echo "one probe at 9600 $(ratio "$probe" 1000000) ms; median of 7 runs $(ratio "$median" 1000000) ms (whole process)"
echo "stop-at-first     $r  $(verdict "$r" 1.2)"
stop_sims

modules=$(seq -s, 1 32)
for baud in 57600 9600; do
  rounds=$([[ $baud == 57600 ]] && echo 40 || echo 6)
  echo "-- read --modules 1-32 at $baud, $rounds rounds back to back (--wire-time, DELAY 0)"
  start_sim 8 --wire-time --baud "$baud" --modules "$modules"
  "$ctl" read --port COM8 --baud "$baud" --modules 1-32 --count "$rounds" --interval 1ms \
    --format json >"$tmp/read$baud.json" 2>"$tmp/read$baud.err" || { cat "$tmp/read$baud.err"; exit 1; }
  stop_sims
  # Start of every round: the time of module 1's reading (ms of the day); the first round warms up.
  grep '"type":"reading"' "$tmp/read$baud.json" | grep '"module":1,' | sed 's/.*"time":"[^T]*T\([0-9:.]*\).*/\1/' |
    awk -F'[:.]' '{ t = (($1 * 60 + $2) * 60 + $3) * 1000 + $4
                    if (NR > 2) print t - p; p = t }' | sort -n >"$tmp/rounds$baud.txt"
  n=$(wc -l <"$tmp/rounds$baud.txt")
  median_ms=$(sed -n "$(( (n + 1) / 2 ))p" "$tmp/rounds$baud.txt")
  best_ms=$(head -n 1 "$tmp/rounds$baud.txt")
  limit_ms=$(awk -v b="$baud" 'BEGIN { printf "%.4f", 32 * 180 * 1000 / b }')
  summary=$(tail -n 1 "$tmp/read$baud.json")
  polls=$(sed -n 's/.*"frames_sent":\([0-9]*\).*/\1/p' <<<"$summary")
  readings=$(sed -n 's/.*"type":"summary","frames_sent":[0-9]*,"readings":\([0-9]*\).*/\1/p' <<<"$summary")
  r=$(ratio "$median_ms" "$limit_ms")
  echo "wire limit        $limit_ms ms a round (32 x 180 bits)"
  echo "a round           median $median_ms ms, best $best_ms ms (readings' ms timestamps)"
  echo "lost              $((polls - readings)) of $polls polls"
  echo "round ratio       $r (best $(ratio "$best_ms" "$limit_ms"))  $(verdict "$r" 1.1)"
done

echo "-- false finds: $scans scans (9600 and 19200, modules 1-3) of a line with --garbage 0.3 --flood 2000, module 2 at 9600"
lanes=4
for lane in $(seq $lanes); do start_sim $((20 + lane)) --modules 2 --garbage 0.3 --flood 2000 --seed "$lane"; done
for lane in $(seq $lanes); do
  (
    n=$(( (scans + lanes - 1 - (lane - 1)) / lanes ))
    for _ in $(seq "$n"); do
      "$ctl" scan --port "COM$((20 + lane))" --bauds 9600,19200 --modules 1-3 --max-delay 0 \
        --format json 2>/dev/null | tail -n 1
    done >"$tmp/false$lane.json"
  ) &
done
wait_lanes=$(jobs -p | grep -v -F -x -f <(printf '%s\n' "${pids[@]}") || true)
for j in $wait_lanes; do wait "$j"; done
cat "$tmp"/false*.json >"$tmp/false.json"
done_scans=$(grep -c '"type":"summary"' "$tmp/false.json" || true)
right=$(grep -c '"found":\[{"module":2,"baud":9600,"duplicate":false}\]' "$tmp/false.json" || true)
none=$(grep -c '"found":\[\]' "$tmp/false.json" || true)
false_finds=$((done_scans - right - none))
echo "scans             $done_scans; module 2 found alone $right, nothing found $none"
echo "false finds       $false_finds  $([[ $false_finds -eq 0 ]] && echo "goal met (0)" || echo "goal MISSED")"
