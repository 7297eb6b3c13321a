#!/usr/bin/env bash
# scripts/fuzz on a stand-in fuzzer that behaves as libFuzzer does (new
# inputs into the first folder, a crash's input at -artifact_prefix, the
# final stats of -print_final_stats=1): what it passes, the steps and the
# summary it prints, its exit statuses.
# Usage: FuzzScriptTest.sh SCRIPT
set -euo pipefail
script=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-script.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; echo "--- output:"; cat "$scratch/out"; exit 1; }
has() { grep -q -F -- "$1" "$scratch/out" || fail "no '$1'"; }

mkdir -p "$scratch/build" "$scratch/seeds"
touch "$scratch/seeds/a" "$scratch/seeds/b" "$scratch/stand.dict"
cat >"$scratch/stand_fuzzer" <<'FUZZER'
#!/usr/bin/env bash
echo "$@" >"$(dirname "$0")/arguments"
dirs=() prefix=''
for arg; do
  case $arg in -artifact_prefix=*) prefix=${arg#*=} ;; -*) ;; *) dirs+=("$arg") ;; esac
done
echo "#2	INITED cov: 10 ft: 12 corp: 2/2b exec/s: 0 rss: 30Mb"
touch "${dirs[0]}/new1" "${dirs[0]}/new2"
echo "#4096	DONE   cov: 11 ft: 14 corp: 4/4b lim: 4 exec/s: 2048 rss: 64Mb"
if [ "${STAND_CRASH:-0}" = 1 ]; then
  echo "==7==ERROR: AddressSanitizer: heap-buffer-overflow"
  touch "${prefix}crash-0123abcd"
  exit 1
fi
printf 'stat::number_of_executed_units: 4096\nstat::average_exec_per_sec:     2048\nstat::peak_rss_mb:              64\n'
FUZZER
chmod +x "$scratch/stand_fuzzer"
echo "$scratch/stand_fuzzer $scratch/seeds $scratch/stand.dict" >"$scratch/build/fuzz-targets.txt"
run() { status=0; "$script" --build "$scratch/build" "$@" >"$scratch/out" 2>&1 || status=$?; }

# A run that finds nothing: the bounds and folders it hands libFuzzer, the
# steps, then the executions, time, corpus and findings.
out=$scratch/run
run --out "$out" stand 3 -fork=2
[ $status -eq 0 ] || fail "exit $status, not 0"
arguments=$(cat "$scratch/arguments")
for wanted in -max_total_time=3 -timeout=30 -rss_limit_mb=2048 "-artifact_prefix=$out/findings/" \
              "-dict=$scratch/stand.dict" "-fork=2 $out/corpus $scratch/seeds"; do
  [[ " $arguments " == *" $wanted "* ]] || fail "libFuzzer not given '$wanted': $arguments"
done
has "fuzz: running stand_fuzzer for 3 s on 2 seeds in $scratch/seeds, new inputs in $out/corpus"
grep -q -E '^fuzz: stand_fuzzer ran 4096 inputs in [0-9]+ s \(2048 a second\), peak 64 MB$' "$scratch/out" ||
  fail "no executions line"
has "fuzz: corpus: 2 inputs in $out/corpus (2 new)"
has "fuzz: found nothing"
grep -q INITED "$scratch/out" && fail "libFuzzer's own output reached the terminal"
grep -q INITED "$out/fuzz.log" || fail "libFuzzer's output is not in the log"

# Again on the same corpus: what it holds is kept, and only this run's new inputs count as new.
run --out "$out" stand_fuzzer 3
has "fuzz: corpus: 2 inputs in $out/corpus (0 new)"

# A crash: the finding by its file, the end of libFuzzer's report, exit 1.
STAND_CRASH=1 run --out "$out" --fresh stand 3
[ $status -eq 1 ] || fail "a crash exits $status, not 1"
has "fuzz: found 1:"
has "fuzz:   $out/findings/crash-0123abcd"
has "==7==ERROR: AddressSanitizer: heap-buffer-overflow"
has "fuzz: stand_fuzzer failed (exit 1); its whole output is in $out/fuzz.log"
grep -q -E '^fuzz: stand_fuzzer ran 4096 inputs' "$scratch/out" || fail "no executions from the status line"

# Bad command lines: one line, exit 2, nothing run.
rm -f "$scratch/arguments"
for line in "nosuch 3|no target 'nosuch': the targets are stand" "stand 0|SECONDS must be a whole number" \
            "stand 1x|SECONDS must be a whole number" "--frob stand|unknown option --frob"; do
  read -r -a words <<<"${line%%|*}"
  run "${words[@]}"
  [ $status -eq 2 ] || fail "'${line%%|*}' exits $status, not 2"
  has "${line#*|}"
  [ ! -e "$scratch/arguments" ] || fail "'${line%%|*}' ran the fuzzer"
done
run
[ $status -eq 0 ] && has "targets: stand" || fail "no list of targets"
