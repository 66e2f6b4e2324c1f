#!/usr/bin/env bash
# scripts/fleet-update.sh over the demo drives, in a private folder: a copy of the demo program
# beside the emulator library and its own scenario, drive state, runtime, cache and state
# folders, so that no other run's demo drives are touched. mavrek is reached through a
# recording wrapper that notes every command line it is given; the loop over hosts goes through
# a stand-in for ssh that runs the remote command line with sh -c, as sshd would, and needs no
# ssh at all. The folder's name holds a blank, a quote and a '$', which only a remote command
# line quoted word by word carries through the remote shell.
#
# usage: fleet-update-test.sh FLEET_SCRIPT DEMO_PROGRAM EMULATOR_LIBRARY SCENARIO
set -euo pipefail

fleet=$1
program=$2
emulator=$3
scenario=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/mavrek-fleet-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

demo="$work/demo folder's \$HOME"
mkdir "$demo" "$work/bin" "$work/no-library"
cp "$program" "$demo/mavrek"
cp "$emulator" "$demo/wnaspi32.so"
cp "$scenario" "$demo/scenario.json"
# A copy of the program with no drive library beside it finds no drive.
cp "$program" "$work/no-library/mavrek"

export FLEET_TEST_CALLS=$work/calls FLEET_TEST_HOSTS=$work/hosts
recorder="$demo/recording mavrek"
cat >"$recorder" <<'EOF'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$FLEET_TEST_CALLS"
exec "$(dirname "$0")/mavrek" "$@"
EOF
# The stand-in for ssh: the options up to "--", then the host and the remote command line as one
# argument. The host "unreachable" ends with ssh's 255; "chatty" has a login script that
# greets on standard output before the command runs.
cat >"$work/bin/ssh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
while (($# > 0)) && [[ $1 != -- ]]; do shift; done
(($# == 3)) || { echo "test ssh: expected -- HOST COMMAND, got $# words: $*" >&2; exit 250; }
printf '%s\n' "$2" >>"$FLEET_TEST_HOSTS"
if [[ $2 == unreachable ]]; then
  echo "ssh: connect to host unreachable port 22: No route to host" >&2
  exit 255
fi
[[ $2 != chatty ]] || echo "Welcome to chatty"
exec sh -c "$3"
EOF
chmod +x "$recorder" "$work/bin/ssh"
export PATH=$work/bin:$PATH

unset DISPLAY WAYLAND_DISPLAY
mkdir -m 700 "$work/runtime" "$work/tmp"
# The test machine's battery has no say (the check and the update would refuse below 25%).
export QT_QPA_PLATFORM=no-such-platform XDG_STATE_HOME=$work/state-home XDG_RUNTIME_DIR=$work/runtime \
  XDG_CACHE_HOME=$work/cache TMPDIR=$work/tmp MAVREK_IGNORE_POWER=1 \
  MAVREK_EMU_SCENARIO=$demo/scenario.json MAVREK_EMU_STATE=$work/drives MAVREK_EMU_LOG=$work/requests.jsonl

# Runs fleet-update.sh with ARGS and compares its exit code, its standard output (the summary
# lines), the command lines mavrek was given and the hosts ssh was asked for.
expect_run() {
  local code=$1 summary=$2 calls=$3 hosts=$4
  shift 4
  rm -f "$FLEET_TEST_CALLS" "$FLEET_TEST_HOSTS"
  touch "$FLEET_TEST_CALLS" "$FLEET_TEST_HOSTS"
  local output status=0
  output=$("$fleet" "$@" 2>"$work/stderr") || status=$?
  echo "--- fleet-update.sh $*: exit code $status"
  cat "$work/stderr"
  [[ $status == "$code" ]] || fail "fleet-update.sh $* ended with $status, not $code"
  [[ $output == "$summary" ]] ||
    fail "fleet-update.sh $* printed"$'\n'"$output"$'\n'"instead of"$'\n'"$summary"
  [[ $(<"$FLEET_TEST_CALLS") == "$calls" ]] ||
    fail "mavrek was run as"$'\n'"$(<"$FLEET_TEST_CALLS")"$'\n'"instead of"$'\n'"$calls"
  [[ $(<"$FLEET_TEST_HOSTS") == "$hosts" ]] ||
    fail "ssh was asked for"$'\n'"$(<"$FLEET_TEST_HOSTS")"$'\n'"instead of"$'\n'"$hosts"
}

drive_revision() {
  jq -r .revision "$MAVREK_EMU_STATE/$1.json"
}

# --- Command lines refused before any host is reached --------------------------------------
# A host name that starts with '-' would be an option of ssh's.
expect_run 64 "" "" "" --mavrek "$recorder" -oProxyCommand=false alpha
expect_run 64 "" "" "" alpha ""
expect_run 64 "" "" "" alpha --mavrek
expect_run 64 "" "" "" --local alpha
expect_run 64 "" "" ""
grep -q "host name starting with '-'" <("$fleet" -oProxyCommand=false alpha 2>&1) ||
  fail "the refusal of a host name starting with '-' does not say why"

# --- The loop over hosts, check only: the recorder's odd path and the flag after -- reach -----
# mavrek through the remote shell; a greeting on standard output is not an event; an
# unreachable host is named and the others are still done.
plan="check=0 would-update=2 plans=update:2"
expect_run 1 "alpha would-update $plan
unreachable unreachable check=255
chatty would-update $plan" \
  "--check --json --ignore-power
--check --json --ignore-power" \
  "alpha
unreachable
chatty" \
  --dry-run --mavrek "$recorder" alpha unreachable chatty -- --ignore-power
for drive in demo-a demo-b; do
  [[ ! -e $MAVREK_EMU_STATE/$drive.json || $(drive_revision "$drive") == UB10 ]] ||
    fail "the check changed the revision of $drive"
done

# --- The per-host part on this machine --------------------------------------------------------
# A flag the check refuses: its error event is named and no update is started.
expect_run 1 "local check-failed check=64 error=usage" "--check --json --yes" "" \
  --local --mavrek "$recorder" -- --yes
# No drive library, no drive: someone should look at that machine.
expect_run 1 "local no-drive check=2 preparation=aspi-unavailable" "" "" --local --mavrek "$work/no-library/mavrek"

# A drive that fails during the download, on its own drives: the update ends with 1.
jq '(.devices[] | select(.id == "demo-b")).faults =
      {fail: [{command: "WriteImageData", nth: 2, sense: {key: 3, asc: "0x0C", ascq: 0}}]}' \
  "$scenario" >"$work/failing-scenario.json"
MAVREK_EMU_SCENARIO=$work/failing-scenario.json MAVREK_EMU_STATE=$work/failing-drives \
  expect_run 1 "local failed $plan update=1 outcomes=failed:1 run-ended=failed" \
  "--check --json
--headless --yes --json" "" --local --mavrek "$recorder"

# The demo drives: the check says two would be updated, the update updates both.
expect_run 0 "local updated $plan update=0 outcomes=updated:2 run-ended=updated" \
  "--check --json
--headless --yes --json" "" --local --mavrek "$recorder"
for drive in demo-a demo-b; do
  revision=$(drive_revision "$drive")
  [[ $revision == UB12 ]] || fail "emulated drive $drive reports $revision after the update, not UB12"
done

# Run again: nothing to do, and no update is started.
expect_run 0 "local nothing-to-do check=2 would-update=0 plans=same-release:2" "--check --json" "" \
  --local --mavrek "$recorder"
echo "PASS"
