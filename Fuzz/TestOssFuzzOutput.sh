#!/usr/bin/env bash
# Checks what the OSS-Fuzz build script ships, from the fuzz targets of
# BUILD (a build of the tests' own, so that nothing is built a second time):
# puts them in a temporary $OUT as that script does, checks that every
# target the build names is there with its seed corpus and dictionary, and
# the image beside them, and starts each from $OUT on them: it runs every
# seed of the zip with its oracles and the dictionary, and stops there (the
# target's own test fuzzes it further).
# Usage: TestOssFuzzOutput.sh BUILD
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=$scratch/out
"$src/.clusterfuzzlite/ship.sh" "$build" "$out"

names=()
while read -r target _; do names+=("$(basename "$target")"); done <"$build/fuzz-targets.txt"
[ ${#names[@]} -gt 0 ] || { echo "the build names no fuzz target"; exit 1; }
# The boot fuzzer falls back to the image of its own build tree, which
# OSS-Fuzz's runners do not have: only the copy beside it counts.
[ -f "$out/DebugLevelPei.efi" ] || { echo "$out has no DebugLevelPei.efi"; exit 1; }
for name in "${names[@]}"; do
  for file in "$name" "${name}_seed_corpus.zip" "$name.dict"; do
    [ -f "$out/$file" ] || { echo "$out has no $file"; exit 1; }
  done
  mkdir -p "$scratch/seeds/$name" "$scratch/corpus/$name"
  unzip -q "$out/${name}_seed_corpus.zip" -d "$scratch/seeds/$name"
  [ -n "$(ls -A "$scratch/seeds/$name")" ] || { echo "$name: empty seed corpus"; exit 1; }
done

pids=()
for name in "${names[@]}"; do
  (cd "$scratch" && "$out/$name" -runs=0 -print_final_stats=1 -dict="$out/$name.dict" \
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
