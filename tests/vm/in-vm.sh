#!/usr/bin/env bash
# tests/vm/in-vm.sh BUILD_DIR [STAGE...]: the SocketCAN checks, run inside the VM of
# tests/vm/run-in-vm.sh from the source root; scripts/test-vm starts it. Its can0 is a vcan
# (booted with vcan.echo=1, up), or the first of two emulated SJA1000 cards on one wire
# (VMCAN_SJA=2), which this script gives their bit rate, brings up and paces; the simulated
# drives of the shell stages then sit on can1, across the wire. STAGE (bus, master, vornctl,
# unplug, bench, panel) picks stages; all when none is given.
# Each stage has its own time-out, since everything runs several times slower under software
# emulation. Exits with the number of failed stages (0: all passed).
set -uo pipefail
build=$(realpath "$1")
shift
picked=" $* "
run=$build/run
cd "$run" || exit 125
work=$(mktemp -d)
failures=0
children=()

# The VM is thrown away afterwards: its tests may take its bus down, replace its queue
# discipline and unplug its cards, a controller's as well as a vcan.
export VMTEST_MAY_DISTURB_BUS=1
drives_if=can0
remedy="sudo ip link set can0 up"
if [ -e /sys/class/net/can0/device ]; then
  # The emulation moves frames between the cards as fast as it runs, with no bit timing: a
  # burst would overrun the receiving card, as no 1 Mbit/s wire lets it. A token bucket on each
  # card passes about 8,000 frames a second (16 bytes each in the queue's count), as a
  # saturated 1 Mbit/s bus carries, and holds ten frames, the controllers' default queue. Under
  # software emulation the receiving card still counts some receive errors in the flood, at
  # half that rate as well; nothing is lost to the master's transfers.
  export VMTEST_PACING="tbf rate 1024kbit burst 512 limit 160"
  for i in can0 can1; do
    ip link set "$i" type can bitrate 1000000 && ip link set "$i" up &&
      tc qdisc replace dev "$i" root $VMTEST_PACING || { echo "cannot set up $i"; exit 125; }
  done
  drives_if=can1
  remedy="sudo ip link set can0 up type can bitrate 1000000"
fi
# restore_qdisc: can0's root queue discipline as it was before a stage replaced it.
restore_qdisc() {
  if [ -n "${VMTEST_PACING:-}" ]; then
    tc qdisc replace dev can0 root $VMTEST_PACING
  else
    tc qdisc del dev can0 root
  fi
}

# unplug / replug: can0 goes away and comes back as a USB adapter pulled out and plugged in again
# does: a vcan is deleted and made anew, a card's driver is unbound and bound again, after which
# the card comes back down and without a bit rate and is brought up as a user would. Either way
# it comes back under a new interface index.
can0_card=$(basename "$(readlink -f /sys/class/net/can0/device 2>/dev/null)" 2>/dev/null)
can0_driver=$(readlink -f /sys/class/net/can0/device/driver 2>/dev/null)
[ -n "$can0_driver" ] || can0_card=
unplug() {
  if [ -n "$can0_card" ]; then
    echo "$can0_card" >"$can0_driver/unbind"
  else
    ip link del can0
  fi
}
replug() {
  if [ -n "$can0_card" ]; then
    echo "$can0_card" >"$can0_driver/bind" &&
      within 10 test -e /sys/class/net/can0 &&
      ip link set can0 type can bitrate 1000000 && ip link set can0 up && restore_qdisc
  else
    ip link add dev can0 type vcan && ip link set can0 up
  fi
}

say() { echo "== vm: $*"; }
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
stop_children() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  children=()
}
trap stop_children EXIT

# stage KEY NAME SECONDS COMMAND...: runs one stage (a program or a function below) in a shell
# of its own under its own time-out, which also ends the processes that the stage started. A
# stage that runs a program of its own keeps its output in $work/KEY.out and $work/KEY.err; they
# are shown when the time-out cuts the stage off, which would otherwise hide them.
stage() {
  local key=$1 name=$2 limit=$3 start rc f
  shift 3
  [ "$picked" = "  " ] || [[ "$picked" == *" $key "* ]] || return 0
  say "$name"
  start=$(date +%s)
  timeout -k 5 "$limit" bash -c 'children=(); trap stop_children EXIT; "$@"' stage "$@"
  rc=$?
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    fail "$name (timed out after ${limit}s)"
    for f in "$work/$key.out" "$work/$key.err"; do
      [ -s "$f" ] && { echo "--- $(basename "$f") when the time-out came"; tail -n 40 "$f"; }
    done
  elif [ $rc -ne 0 ]; then
    fail "$name (status $rc)"
  fi
  echo "   ($name: $(($(date +%s) - start)) s)"
}

# within SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds or SECONDS have passed;
# bounded by the clock, not by rounds, since one round of xdotool or xdpyinfo can take seconds
# under emulation.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# simulate LOG ARGS...: `vornctl simulate` on the drives' interface as a process of its own;
# waits for its first line so that the drives answer before the caller goes on.
simulate() {
  local log=$1
  shift
  ./vornctl --bus "socketcan:$drives_if" simulate "$@" >"$log" 2>&1 &
  children+=($!)
  within 30 grep -q '^Simulating' "$log" && return 0
  echo "vornctl simulate $* did not start in 30 s:"
  cat "$log"
  return 1
}

# expect NAME WANT GOT: compares one result.
expect() {
  if [ "$2" = "$3" ]; then
    echo "   ok: $1"
  else
    echo "   not ok: $1"
    echo "     want: $2"
    echo "     got:  $3"
    return 1
  fi
}

# shows LINE: the monitor's output holds a line ending in LINE.
shows() {
  if grep -qF -- "$1" "$work/monitor.out"; then
    echo "   ok: monitor shows: $1"
  else
    echo "   not ok: monitor does not show: $1"
    return 1
  fi
}

vornctl_stage() {
  local bad=0 out monitor
  simulate "$work/cli-sim.log" 5 9 --quiet || return 1
  # The monitor hears the transfers of the other processes on can0.
  ./vornctl --bus socketcan:can0 monitor --log "$work/monitor.log" >"$work/monitor.out" 2>&1 &
  monitor=$!
  children+=($monitor)
  sleep 1
  out=$(./vornctl --bus socketcan:can0 scan 2>&1 | awk '{print $1, $2}')
  expect "scan" "$(printf 'node device\n5 0x00020192\n9 0x00020192')" "$out" || bad=1
  expect "read" "100000 (0x000186A0)" \
    "$(./vornctl --bus socketcan:can0 read 9 ProfileVelocity 2>&1)" || bad=1
  expect "write" "node 5  ProfileVelocity (0x6081:00) = 1234 (0x000004D2)" \
    "$(./vornctl --bus socketcan:can0 write 5 ProfileVelocity 1234 2>&1)" || bad=1
  expect "read back" "1234 (0x000004D2)" \
    "$(./vornctl --bus socketcan:can0 read 5 ProfileVelocity 2>&1)" || bad=1
  out=$(./vornctl --bus socketcan:can0 write 5 StatusWord 3 2>&1)
  expect "refusal: exit status 1" 1 $? || bad=1
  case "$out" in
    *read-only*) echo "   ok: refusal names the cause: $out" ;;
    *) echo "   not ok: refusal: $out"; bad=1 ;;
  esac
  expect "nmt reset" "" "$(./vornctl --bus socketcan:can0 nmt reset 5 2>&1)" || bad=1
  expect "reset restored the default" "100000 (0x000186A0)" \
    "$(./vornctl --bus socketcan:can0 read 5 ProfileVelocity 2>&1)" || bad=1
  sleep 1
  kill -INT "$monitor"
  wait "$monitor"
  expect "monitor: exit status after Ctrl+C" 0 $? || bad=1
  shows "589  node 9  SDO read reply ProfileVelocity (0x6081:00) = 100000 (0x000186A0)" || bad=1
  shows "605  node 5  SDO write request ProfileVelocity (0x6081:00) = 1234 (0x000004D2)" || bad=1
  shows "585  node 5  SDO write reply ProfileVelocity (0x6081:00) done" || bad=1
  shows "585  node 5  SDO abort StatusWord (0x6041:00): 0x06010002" || bad=1
  shows "000  NMT Reset node, node 5" || bad=1
  shows "705  node 5  boot-up" || bad=1
  expect "monitor: every frame in its log" "$(grep -c '^(' "$work/monitor.out")" \
    "$(./vornctl replay "$work/monitor.log" | wc -l)" || bad=1
  [ $bad -eq 0 ] || { echo "--- monitor"; cat "$work/monitor.out"; }
  stop_children
  return $bad
}

# An adapter unplugged under a running monitor and plugged back in: the monitor says the bus is
# down once, goes on by itself on the new interface and decodes the traffic after it.
unplug_stage() {
  local bad=0 monitor index
  simulate "$work/unplug-sim.log" 5 --quiet || return 1
  ./vornctl --bus socketcan:can0 monitor >"$work/unplug.out" 2>"$work/unplug.err" &
  monitor=$!
  children+=($monitor)
  sleep 1
  index=$(cat /sys/class/net/can0/ifindex)
  unplug || return 1
  within 20 grep -q -- ' -- Bus down: can0 is down' "$work/unplug.out" ||
    { echo "   not ok: the monitor did not tell the bus down"; bad=1; }
  replug || { echo "   not ok: can0 did not come back"; return 1; }
  echo "   can0 back with index $(cat /sys/class/net/can0/ifindex) (was $index)"
  within 20 grep -q 'controller restarted' "$work/unplug.out" ||
    { echo "   not ok: the monitor did not go on on the new can0"; bad=1; }
  # The drives' own bus comes back by itself too; a read may need a second try while it does.
  within 20 ./vornctl --bus socketcan:can0 read 5 ProfileVelocity >/dev/null 2>&1 ||
    { echo "   not ok: node 5 did not answer after can0 came back"; bad=1; }
  sleep 1
  kill -INT "$monitor"
  wait "$monitor"
  expect "monitor: exit status after Ctrl+C" 0 $? || bad=1
  expect "monitor: the bus down told once" 1 "$(grep -c ' -- Bus down' "$work/unplug.out")" || bad=1
  grep -q '585  node 5  SDO read reply ProfileVelocity' "$work/unplug.out" &&
    echo "   ok: monitor decodes the traffic after the return" ||
    { echo "   not ok: no read reply in the monitor after the return"; bad=1; }
  [ $bad -eq 0 ] || { echo "--- monitor"; cat "$work/unplug.out" "$work/unplug.err"; }
  stop_children
  return $bad
}

bench_stage() {
  simulate "$work/bench-sim.log" 5 --quiet || return 1
  ./vornfader-bench sdo --can can0 | tee "$work/bench.txt"
  local rc=${PIPESTATUS[0]}
  stop_children
  return "$rc"
}

# The panel as a user starts it: two drives on can0, its own X server, then Esc.
panel_stage() {
  local bad=0 display=:7 pid windows=() w want got rc
  [ -x ./vornfader ] || { echo "no $run/vornfader"; return 1; }
  # Discovery reads the answers that have come in when the probe's last request is queued. On
  # a real bus at 1 Mbit/s the probe lasts about 14 ms and drives answer within it; emulated
  # here, a drive process needs ten times longer to answer, so the wire is slowed as much.
  tc qdisc replace dev can0 root netem rate 100kbit limit 10 || return 1
  simulate "$work/panel-sim.log" 5 9 || return 1
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  children+=($!)
  if ! within 60 env DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
    echo "   not ok: Xvfb did not answer on $display within 60 s"
    cat "$work/xvfb.log"
    return 1
  fi
  export DISPLAY=$display NO_AT_BRIDGE=1
  # Its output goes to files from the start, so that a stage cut off by its time-out shows it.
  ./vornfader >"$work/panel.out" 2>"$work/panel.err" &
  pid=$!
  started_up() {
    read -r -a windows <<<"$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tr '\n' ' ')"
    [ ${#windows[@]} -ge 2 ] && [ "$(grep -c '^Adding Vorn' "$work/panel.out")" -ge 2 ] && return 0
    kill -0 "$pid" 2>/dev/null || return 0
    grep -q '^No Vorns Found' "$work/panel.out"
  }
  local up_start=$SECONDS
  within 240 started_up
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "   not ok: the panel ended during start-up"
    bad=1
  elif grep -q '^No Vorns Found' "$work/panel.out"; then
    echo "   not ok: no drive had answered when the probe returned (emulation slower than" \
      "the wire allows for?); the panel waits in its dialog"
    bad=1
  elif [ ${#windows[@]} -lt 2 ]; then
    echo "   not ok: ${#windows[@]} of 2 windows came up in $((SECONDS - up_start)) s"
    bad=1
  else
    echo "   ok: 2 windows up in $((SECONDS - up_start)) s"
  fi
  sleep 1  # the last pause of start-up
  want=$(printf '%s\n' "Establishing a new network..." Linux "Initializing CAN node..." "Success!" \
    "Adding new node: 5" "Loading defaults..." "Adding Vorn..." "Adding new node: 9" "Adding Vorn...")
  expect "start-up log" "$want" "$(cat "$work/panel.out")" || bad=1
  got=$(for w in "${windows[@]}"; do
    xdotool getwindowgeometry --shell "$w" | tr '\n' ' ' | sed -E 's/.*X=([0-9-]+) Y=([0-9-]+) WIDTH=([0-9]+) HEIGHT=([0-9]+).*/\1,\2 \3x\4/'
    echo
  done | sort -n)
  expect "the row of windows" "$(printf '760,190 200x700\n960,190 200x700')" "$got" || bad=1

  # The link drops under the running panel and comes back: a key while it is down fails at once
  # with the remedy, the first key after it is back moves the drive, with no restart of either.
  if kill -0 "$pid" 2>/dev/null && [ ${#windows[@]} -ge 1 ]; then
    local moves
    timeout 20 xdotool windowfocus --sync "${windows[0]}" key bracketleft
    sleep 3
    ip link set can0 down
    timeout 20 xdotool windowfocus --sync "${windows[0]}" key q
    sleep 2
    case "$(cat "$work/panel.err")" in
      *"can0 is down; bring it up with: $remedy"*) echo "   ok: a key while can0 is down fails with the remedy" ;;
      *) echo "   not ok: no 'can0 is down' on the panel's stderr"; bad=1 ;;
    esac
    ip link set can0 up
    sleep 2
    moves=$(grep -c 'download TargetPosition' "$work/panel-sim.log")
    timeout 20 xdotool windowfocus --sync "${windows[0]}" key q
    sleep 3
    expect "a key after can0 is back moves the drive" $((moves + 1)) \
      "$(grep -c 'download TargetPosition' "$work/panel-sim.log")" || bad=1
    kill -0 "$(pgrep -f "vornctl --bus socketcan:$drives_if simulate 5 9\$")" 2>/dev/null ||
      { echo "   not ok: vornctl simulate ended when can0 went down"; bad=1; }

    # Unplugged and plugged back in: the panel goes on on the new interface by itself.
    unplug
    sleep 2
    timeout 20 xdotool windowfocus --sync "${windows[0]}" key q
    sleep 2
    replug || { echo "   not ok: can0 did not come back"; bad=1; }
    # The drives of a vcan sit on the same interface; they find it again as well.
    tc qdisc replace dev can0 root netem rate 100kbit limit 10
    sleep 3
    moves=$(grep -c 'download TargetPosition' "$work/panel-sim.log")
    timeout 20 xdotool windowfocus --sync "${windows[0]}" key q
    sleep 3
    expect "a key after can0 is plugged back in moves the drive" $((moves + 1)) \
      "$(grep -c 'download TargetPosition' "$work/panel-sim.log")" || bad=1
  fi

  if kill -0 "$pid" 2>/dev/null && [ ${#windows[@]} -ge 1 ]; then
    local modes_before
    modes_before=$(grep -c 'download SetModeOfOperation (0x6060:00) = 0$' "$work/panel-sim.log")
    timeout 20 xdotool windowfocus --sync "${windows[0]}" key Escape || echo "   xdotool could not focus the window"
    within 30 eval '! kill -0 "$pid" 2>/dev/null'
    if kill -0 "$pid" 2>/dev/null; then
      echo "   not ok: the panel still runs 30 s after Esc"
      kill "$pid"
      bad=1
    fi
    wait "$pid"
    rc=$?
    expect "exit status after Esc" 0 "$rc" || bad=1
    expect "log after Esc" "$(printf 'Removing Vorn...\nClosing Frame...')" \
      "$(tail -n 2 "$work/panel.out")" || bad=1
    # Esc ends the bench as Ctrl+C does: every drive to mode 0, left to right.
    expect "every drive put into mode 0 by Esc" $((modes_before + ${#windows[@]})) \
      "$(grep -c 'download SetModeOfOperation (0x6060:00) = 0$' "$work/panel-sim.log")" || bad=1
  else
    echo "   not ok: the panel did not come up"
    bad=1
  fi
  if [ $bad -ne 0 ]; then
    echo "--- panel stdout"; cat "$work/panel.out"
    echo "--- panel stderr"; tail -n 30 "$work/panel.err"
  fi
  stop_children
  restore_qdisc
  return $bad
}

export -f say fail stop_children within simulate expect shows vornctl_stage bench_stage \
  panel_stage unplug_stage unplug replug restore_qdisc
export build run work drives_if remedy can0_card can0_driver

echo "vm: $(uname -r), $(nproc) CPUs, $(ip -o link show can0 | awk '{print $2, $3}')," \
  "drives on $drives_if"
[ -z "${VMTEST_PACING:-}" ] || ip -details link show can0 | sed -n 's/^ *\(bitrate [0-9]*\).*/   can0 \1/p'
# After the stages: what the cards counted (receive errors and overruns show an overrun wire).
card_counts() {
  [ -n "${VMTEST_PACING:-}" ] || return 0
  local i
  for i in can0 can1; do
    echo "   $i RX bytes packets errors dropped missed mcast:" \
      "$(ip -s link show "$i" | awk '/RX:/ {getline; print; exit}')"
    echo "   $i re-started bus-errors arbit-lost error-warn error-pass bus-off:" \
      "$(ip -s -details link show "$i" | awk '/re-started/ {getline; print; exit}')"
  done
}
stage bus "SocketCAN bus" 120 "$build/tests/vm_socketcan_vm_test" --gtest_brief=1
stage bus "SDO answers on the caller's socket" 180 "$build/tests/vm_direct_receiver_vm_test" \
  --gtest_brief=1
stage master "master against vornctl simulate in another process" 300 \
  "$build/tests/vm_master_vm_test" --gtest_brief=1
stage vornctl "vornctl against vornctl simulate" 120 vornctl_stage
stage unplug "vornctl monitor while can0 is unplugged and plugged back in" 120 unplug_stage
stage bench "SDO bench on can0" 180 bench_stage
stage panel "panel on can0 under Xvfb" 420 panel_stage
stop_children
card_counts
rm -rf "$work"
echo "== vm: $failures failed stage(s)"
exit "$failures"
