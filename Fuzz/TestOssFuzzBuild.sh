#!/usr/bin/env bash
# Runs the OSS-Fuzz build script as OSS-Fuzz would (its variables set, $OUT a
# temporary folder), then checks that every fuzz target the build names is
# in $OUT with its seed corpus and dictionary, and starts each for a few
# seconds on them, new inputs going to a scratch corpus.
# Usage: TestOssFuzzBuild.sh WORK SECONDS   (WORK keeps the build tree)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$1 seconds=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export CC=clang CXX=clang++ LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT=$scratch/out WORK=$work
export CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
export CXXFLAGS="$CFLAGS"
"$src/.clusterfuzzlite/build.sh" >"$scratch/build.log" 2>&1 || { tail -40 "$scratch/build.log"; exit 1; }

names=()
while read -r target _; do names+=("$(basename "$target")"); done <"$WORK/debuglevelpei/fuzz-targets.txt"
[ ${#names[@]} -gt 0 ] || { echo "the build names no fuzz target"; exit 1; }
for name in "${names[@]}"; do
  for file in "$name" "${name}_seed_corpus.zip" "$name.dict"; do
    [ -f "$OUT/$file" ] || { echo "$OUT has no $file"; exit 1; }
  done
  mkdir -p "$scratch/seeds/$name" "$scratch/corpus/$name"
  unzip -q "$OUT/${name}_seed_corpus.zip" -d "$scratch/seeds/$name"
  [ -n "$(ls -A "$scratch/seeds/$name")" ] || { echo "$name: empty seed corpus"; exit 1; }
done

pids=()
for name in "${names[@]}"; do
  (cd "$scratch" && "$OUT/$name" -max_total_time="$seconds" -print_final_stats=1 -dict="$OUT/$name.dict" \
     "$scratch/corpus/$name" "$scratch/seeds/$name" >"$scratch/$name.log" 2>&1) &
  pids+=($!)
done
status=0
for index in "${!names[@]}"; do
  if wait "${pids[$index]}"; then
    echo "${names[$index]}: $(grep -oE "stat::number_of_executed_units: *[0-9]+" "$scratch/${names[$index]}.log" || echo ran)"
  else
    echo "${names[$index]} failed:"; tail -40 "$scratch/${names[$index]}.log"; status=1
  fi
done
exit $status
