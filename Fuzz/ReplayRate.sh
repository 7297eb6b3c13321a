#!/bin/bash
# Executions per CPU second of one or more builds of a fuzz target on the
# same inputs: each target replays every input REPEAT times (no mutation, so
# every build does the same work), the targets taking turns ROUNDS times;
# each prints its fastest round. CPU time (user + system) rather than the
# wall clock, so that other work on the machine counts as little as it can.
#   Fuzz/ReplayRate.sh [-r REPEAT] [-n ROUNDS] INPUT_DIR TARGET...
# e.g. Fuzz/ReplayRate.sh Fuzz/Common/seeds old/boot_fuzzer build/fuzz/Fuzz/Boot/boot_fuzzer
set -euo pipefail
repeat=5 rounds=3
while getopts r:n: option; do
  case $option in
    r) repeat=$OPTARG ;;
    n) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ] || [ ! -d "$1" ]; then
  echo "usage: $0 [-r REPEAT] [-n ROUNDS] INPUT_DIR TARGET..." >&2
  exit 2
fi
inputs=("$1"/*)
shift
declare -A best
TIMEFORMAT='%U %S'
for ((round = 0; round < rounds; ++round)); do
  for target in "$@"; do
    seconds=$({ time "$target" -runs="$repeat" "${inputs[@]}" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}')
    if [ -z "${best[$target]:-}" ] || awk "BEGIN { exit !($seconds < ${best[$target]}) }"; then
      best[$target]=$seconds
    fi
  done
done
executions=$((${#inputs[@]} * repeat))
for target in "$@"; do
  awk -v t="$target" -v s="${best[$target]}" -v n="$executions" \
    'BEGIN { printf "%s: %d executions in %.2f CPU s, %.0f per CPU second\n", t, n, s, n / s }'
done
