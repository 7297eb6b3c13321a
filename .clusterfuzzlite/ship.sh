#!/usr/bin/env bash
# Puts in OUT what OSS-Fuzz and ClusterFuzzLite run from the fuzz targets
# built in BUILD: each target, its seed corpus as <target>_seed_corpus.zip,
# its dictionary as <target>.dict, and beside them the image the boot fuzzer
# runs. Usage: ship.sh BUILD OUT
set -euo pipefail
build=$1 out=$2
mkdir -p "$out"
cp "$build/DebugLevelPei.efi" "$out/"
while read -r target seeds dict; do
  name=$(basename "$target")
  cp "$target" "$out/$name"
  rm -f "$out/${name}_seed_corpus.zip"
  (cd "$seeds" && zip -q -r "$out/${name}_seed_corpus.zip" .)
  cp "$dict" "$out/$name.dict"
done <"$build/fuzz-targets.txt"
