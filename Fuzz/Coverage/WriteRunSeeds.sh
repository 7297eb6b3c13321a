#!/usr/bin/env bash
# Writes the drcov fuzzer's seeds of real runs into DIR, from the peisim and
# the images of the host build BUILD: image.drcov, the shipped image alone,
# then again with CreateHob failing, added to the same file; images.drcov,
# the producer, the consumer and the shipped image in one run; volume.drcov,
# the shipped volume. Each module is then named by its file name alone, so
# that the seeds do not carry the build's folder. The seeds are tracked
# (Fuzz/Coverage/seeds), not made by the fuzz build, whose programs carry
# the fuzzing build's sanitizer and may not run where it builds (OSS-Fuzz's
# MemorySanitizer build, which does not see what Unicorn writes); this
# remakes them after a change to the writer, the images or the platform:
#   Fuzz/Coverage/WriteRunSeeds.sh build/host Fuzz/Coverage/seeds
# Usage: WriteRunSeeds.sh BUILD DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: WriteRunSeeds.sh BUILD DIR" >&2; exit 2; }
build=$(cd "$1" && pwd) dir=$2
peisim=$build/Tools/peisim/peisim
mkdir -p "$dir"
run() {  # run FILE ARGS...: a run of ARGS whose coverage goes to DIR/FILE
  local file=$dir/$1
  shift
  "$peisim" "$@" --coverage "$file" >/dev/null
  rm -f "$file.info"
}
run image.drcov --image "$build/DebugLevelPei.efi"
run image.drcov --image "$build/DebugLevelPei.efi" --coverage-append --inject create-hob=EFI_OUT_OF_RESOURCES
run images.drcov --image "$build/TestProducerPeim.efi" --image "$build/TestConsumerPeim.efi" \
    --image "$build/DebugLevelPei.efi"
run volume.drcov --fv "$build/DebugLevelPei.fv"
# The module table, the text before the block table: each line's last
# field, the module's path, becomes its file name.
python3 - "$dir"/image.drcov "$dir"/images.drcov "$dir"/volume.drcov <<'PYTHON'
import re, sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    table, blocks = data.split(b'\nBB Table:', 1)
    table, named = re.subn(rb'(, )/[^\n]*/([^/\n]+)$', rb'\1\2', table, flags=re.M)
    modules = int(re.search(rb'^Module Table: version 2, count (\d+)$', table, re.M).group(1))
    if named != modules:
        sys.exit(f'{path}: {named} of its {modules} modules named by a path')
    open(path, 'wb').write(table + b'\nBB Table:' + blocks)
PYTHON
