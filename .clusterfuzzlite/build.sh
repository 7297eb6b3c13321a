#!/usr/bin/env bash
# Builds the fuzz targets as OSS-Fuzz and ClusterFuzzLite build them: with
# the compilers and flags they set ($CC, $CXX, $CFLAGS, $CXXFLAGS, which
# carry the sanitizer and -fsanitize=fuzzer-no-link), linking the engine of
# $LIB_FUZZING_ENGINE, and puts in $OUT each target with its seed corpus as
# <target>_seed_corpus.zip and its dictionary as <target>.dict, and the
# image the boot fuzzer runs beside it (ship.sh, which the fuzz tests run
# on their own build's targets). The build tree is $WORK/debuglevelpei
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

"$src/.clusterfuzzlite/ship.sh" "$build" "$OUT"
