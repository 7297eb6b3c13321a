#!/usr/bin/env bash
# Builds the fuzz targets as OSS-Fuzz and ClusterFuzzLite build them: with
# the compilers and flags they set ($CC, $CXX, $CFLAGS, $CXXFLAGS, which
# carry the sanitizer and -fsanitize=fuzzer-no-link), linking the engine of
# $LIB_FUZZING_ENGINE, and puts in $OUT each target with its seed corpus as
# <target>_seed_corpus.zip and its dictionary as <target>.dict, and the
# image the boot fuzzer runs beside it. The build tree is $WORK/debuglevelpei
# when $WORK is set, else a temporary folder.
set -euo pipefail
: "${CC:?}" "${CXX:?}" "${LIB_FUZZING_ENGINE:?}" "${OUT:?}"
src=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${WORK:-}" ]; then
  build=$WORK/debuglevelpei
else
  build=$(mktemp -d)
  trap 'rm -rf "$build"' EXIT
fi

cmake -S "$src" -B "$build" -G Ninja -DENABLE_FUZZERS=ON \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DFUZZING_ENGINE="$LIB_FUZZING_ENGINE" >/dev/null
cmake --build "$build" --target fuzzers

mkdir -p "$OUT"
cp "$build/DebugLevelPei.efi" "$OUT/"
while read -r target seeds dict; do
  name=$(basename "$target")
  cp "$target" "$OUT/$name"
  rm -f "$OUT/${name}_seed_corpus.zip"
  (cd "$seeds" && zip -q -r "$OUT/${name}_seed_corpus.zip" .)
  cp "$dict" "$OUT/$name.dict"
done <"$build/fuzz-targets.txt"
