#!/usr/bin/env bash
# Checks and updates the drives of a set of machines with mavrek, one machine after another, and
# prints one summary line per machine on standard output. For each machine it runs
# `mavrek --check --json` (which writes nothing to any drive) and, only when the check says that
# a drive would be updated (exit code 0), `mavrek --headless --yes --json`; it decides from the
# exit codes and reads the JSON Lines with jq for the summary. mavrek's own lines for people pass
# through on standard error. See docs/fleet.md.
#
# usage: fleet-update.sh [--dry-run] [--mavrek PATH] HOST... [-- MAVREK-FLAG...]
#        fleet-update.sh --local [--dry-run] [--mavrek PATH] [-- MAVREK-FLAG...]
#
#   HOST...        run mavrek on each host over ssh (`ssh HOST mavrek ...`, no password prompt)
#   --local        run mavrek on this machine instead; the summary line names it "local"
#   --dry-run      the check only, never the update
#   --mavrek PATH  the mavrek to run (default: mavrek, found on the PATH of the machine)
#   -- FLAGS       passed to both the check and the update, e.g. -- --ignore-power or
#                  -- --release /srv/mavrek-UB12.tar.gz (a path on the machine that runs mavrek)
#
# Summary line: HOST RESULT check=CODE [update=CODE] [fields from the events], where RESULT is
#   updated             the update ended with 0: every drive it matched was updated
#   nothing-to-do       the check ended with 2 and found every drive current, newer or unfit
#   would-update        (--dry-run) the check ended with 0
#   no-drive            the check ended with 2 and found no drive (no ASPI layer, no device:
#                       the drives' permissions, the sg module, the cabling)
#   not-checked         the check ended with 2 before deciding: another mavrek running, no
#                       place for its lock, a battery too low, a --release bundle refused
#   check-failed        the check ended otherwise (64 bad command line, 74 output failed)
#   unreachable         ssh ended with 255 before the check: the host was not reached
#   failed              the update ended with 1: a drive failed or was refused
#   not-updated         the update ended with 2: nothing was updated after all (something
#                       changed since the check: a question answered No, the battery, ...)
#   revision-unchanged  the update ended with 3: a drive was flashed but still reports its old
#                       revision; restart that machine and check the drive
#   update-not-started  the update ended with 64 or 74: no drive was touched
#   connection-lost     ssh ended with 255 during the update: mavrek finishes the update on
#                       its own; ask `mavrek --history --json` on that machine what happened
#   update-failed       the update ended with any other code
# Exit code: 0 when every machine ended updated, nothing-to-do or would-update; 1 when one did
# not; 64 for a bad command line; 69 when jq is missing.
set -euo pipefail

program_name=fleet-update

# The help: the comment at the top of this file, from its usage line on.
usage() {
  sed -n '/^# usage:/,/^set /{ /^#/{ s/^# \{0,1\}//; p; }; }' "$0"
}

refuse_usage() {
  echo "$program_name: $*" >&2
  echo "usage: fleet-update.sh [--dry-run] [--mavrek PATH] HOST... [-- MAVREK-FLAG...]" >&2
  echo "       fleet-update.sh --local [--dry-run] [--mavrek PATH] [-- MAVREK-FLAG...]" >&2
  exit 64
}

# One word quoted for the POSIX shell that sshd starts on the host: inside single quotes every
# byte stands for itself, and a single quote is written as '\''.
shell_quote() {
  local quote="'"
  printf "'%s'" "${1//$quote/$quote\\$quote$quote}"
}

# Runs mavrek with the given arguments: here when host is empty, otherwise over ssh, as one
# remote command line whose every word is quoted. -n: ssh reads no standard input; BatchMode:
# a host that would ask for a password fails (exit code 255) instead of waiting for an answer.
run_mavrek() {
  local host=$1 mavrek=$2
  shift 2
  if [[ -z $host ]]; then
    "$mavrek" "$@"
    return
  fi
  local command word
  command=$(shell_quote "$mavrek")
  for word in "$@"; do
    command+=" $(shell_quote "$word")"
  done
  ssh -n -T -o BatchMode=yes -- "$host" "$command"
}

# The summary's fields from a run's JSON Lines on standard input, each after a blank: the
# check's would-update count and decisions, the update's outcomes, and what refused the run.
# Lines that are not JSON objects of schema 1 (a login script's greeting, say) are left out.
event_fields() {
  jq -R -r -s '
    [split("\n")[] | fromjson? | objects | select(.schema == 1)] as $events
    | def tally(name; field):
        [$events[] | select(.event == name) | field | tostring]
        | group_by(.) | map("\(.[0]):\(length)") | join(",");
      [ ($events[] | select(.event == "preparation" and .result != "ready") | "preparation=\(.result)"),
        ($events[] | select(.event == "check-ended") | "would-update=\(."would-update")"),
        (tally("drive-plan"; .decision) | select(. != "") | "plans=\(.)"),
        ([$events[] | select(.event == "drive-left-out")] | length | select(. > 0) | "left-out=\(.)"),
        ($events[] | select(.event == "power" and .refuses == true) | "power=refuses"),
        (tally("drive-outcome"; .result) | select(. != "") | "outcomes=\(.)"),
        ($events[] | select(.event == "run-ended") | "run-ended=\(.outcome)"),
        ($events[] | select(.event == "release-refused") | "release-refused=\(.fault)"),
        ($events[] | select(.event == "error") | "error=\(.error)")
      ] | map(" " + .) | join("")'
}

# The per-host part: the check, then the update when the check says a drive would be updated,
# and one summary line. host is empty for this machine. Returns 0 when the host needs nothing
# more, 1 when someone should look at it.
update_host() {
  local host=$1 mavrek=$2 dry_run=$3
  shift 3
  local name=${host:-local} output status fields result

  echo "$program_name: $name: checking" >&2
  status=0
  output=$(run_mavrek "$host" "$mavrek" --check --json "$@") || status=$?
  fields="check=$status$(event_fields <<<"$output")"
  case $status in
    0) result=would-update ;;
    2)
      if [[ $fields == *" error="* || $fields == *" release-refused="* || $fields == *" power=refuses"* ]]; then
        result=not-checked
      elif [[ $fields == *" preparation=aspi-unavailable"* || $fields == *" preparation=no-device"* ]]; then
        result=no-drive
      else
        result=nothing-to-do
      fi
      ;;
    255) if [[ -n $host ]]; then result=unreachable; else result=check-failed; fi ;;
    *) result=check-failed ;;
  esac

  if [[ $result == would-update && $dry_run == false ]]; then
    echo "$program_name: $name: updating" >&2
    status=0
    output=$(run_mavrek "$host" "$mavrek" --headless --yes --json "$@") || status=$?
    fields+=" update=$status$(event_fields <<<"$output")"
    case $status in
      0) result=updated ;;
      1) result=failed ;;
      2) result=not-updated ;;
      3) result=revision-unchanged ;;
      64 | 74) result=update-not-started ;;
      255) if [[ -n $host ]]; then result=connection-lost; else result=update-failed; fi ;;
      *) result=update-failed ;;
    esac
  fi

  echo "$name $result $fields"
  [[ $result == updated || $result == nothing-to-do || $result == would-update ]]
}

main() {
  local local_mode=false dry_run=false mavrek=mavrek
  local -a hosts=() mavrek_flags=()
  while (($# > 0)); do
    case $1 in
      --local) local_mode=true ;;
      --dry-run) dry_run=true ;;
      --mavrek)
        (($# >= 2)) || refuse_usage "--mavrek needs the path of mavrek"
        mavrek=$2
        shift
        ;;
      --mavrek=*) mavrek=${1#--mavrek=} ;;
      --help) usage; exit 0 ;;
      --)
        shift
        mavrek_flags=("$@")
        break
        ;;
      # ssh would read a host name that starts with '-' as one of its own options.
      -*) refuse_usage "unknown option or a host name starting with '-': $1" ;;
      '') refuse_usage "an empty host name" ;;
      *) hosts+=("$1") ;;
    esac
    shift
  done
  [[ -n $mavrek ]] || refuse_usage "--mavrek needs the path of mavrek"
  if [[ $local_mode == true ]]; then
    ((${#hosts[@]} == 0)) || refuse_usage "--local takes no host names: ${hosts[*]}"
  else
    ((${#hosts[@]} > 0)) || refuse_usage "no host named (or --local for this machine)"
  fi
  if ! command -v jq >/dev/null; then
    echo "$program_name: jq is needed to read mavrek's JSON Lines (apt-get install jq)" >&2
    exit 69
  fi

  if [[ $local_mode == true ]]; then
    update_host "" "$mavrek" "$dry_run" "${mavrek_flags[@]}" || return 1
    return 0
  fi
  local host all_done=true
  for host in "${hosts[@]}"; do
    update_host "$host" "$mavrek" "$dry_run" "${mavrek_flags[@]}" || all_done=false
  done
  [[ $all_done == true ]]
}

main "$@"
