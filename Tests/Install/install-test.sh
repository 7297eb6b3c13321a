#!/usr/bin/env bash
# The project as others receive it. Usage:
#   install-test.sh CHECK BUILD_DIR SOURCE_DIR SCRATCH_DIR
# CHECK: installed-tools, consumer, debian-package, decoder-only, subdirectory.
set -euo pipefail
check=$1 build=$2 source=$3 scratch=$4
sample=$source/Decoder/samples/board-console.log
assertion='ASSERT MdePkg/Library/PeiHobLib/HobLib(250): Hob != ((void *) 0)'
# Everything a check writes stays in its scratch directory.
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch"
fail() { echo "install-test $check: $*" >&2; exit 1; }
expect() {  # expect TEXT FILE
  grep -qF -- "$1" "$2" || { cat "$2" >&2; fail "no '$1' in $2"; }
}
# Runs a configure, build or install with its output kept in the scratch
# directory, shown when it fails (ninja reports a compile error on stdout).
quietly() {
  "$@" >"$scratch/step.txt" 2>&1 || { tail -n 60 "$scratch/step.txt" >&2; fail "failed: $*"; }
}
# The compiler, flags and unity batches BUILD_DIR is configured with, as -D
# options, one a line: a build configured with them compiles what BUILD_DIR
# compiles, command for command, and can take BUILD_DIR's objects.
build_settings() {
  local cache=$build/CMakeCache.txt name names type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
  names="CMAKE_CXX_COMPILER CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS CMAKE_UNITY_BUILD${type:+ CMAKE_CXX_FLAGS_${type^^}}"
  for name in $names; do echo "-D$name=$(sed -n "s/^$name:[A-Z]*=//p" "$cache")"; done
}

case $check in
  installed-tools)
    # From another directory, with no --image: the tool finds its image.
    quietly cmake --install "$build" --prefix "$scratch/prefix"
    mkdir "$scratch/elsewhere" && cd "$scratch/elsewhere"
    "$scratch/prefix/bin/peisim" >out.txt
    expect 'entry: EFI_SUCCESS (0x00000000)' out.txt
    expect 'name 59d1c24f-50f1-401a-b101-f33e0daed443, data 4f 00 00 80 00 00 00 00' out.txt
    "$scratch/prefix/bin/peisim" print 0x40 'installed %d' u32:7 >print.txt
    expect 'DEBUG(0x00000040): installed 7' print.txt
    "$scratch/prefix/bin/peisim-bench" --boots 1 >bench.txt
    # Its size budget from the budgets file installed beside the image.
    "$scratch/prefix/bin/imagecheck" "$scratch/prefix/share/DebugLevelPei/DebugLevelPei.efi" >check.txt
    expect ': ok' check.txt
    "$scratch/prefix/bin/peisim-decode" --records-only "$sample" >decoded.txt 2>/dev/null
    expect "$assertion" decoded.txt
    "$scratch/prefix/bin/fvtool" list "$scratch/prefix/share/DebugLevelPei/DebugLevelPei.fv" >volume.txt
    expect 'file eb00db50-c654-460f-8d7a-0e444fd32b45 at 0x00000048: PEIM' volume.txt
    ;;
  consumer)
    # The decoder's package only: the tools' debug symbols, the install's
    # slow part, are the installed-tools check's.
    quietly cmake --install "$build" --prefix "$scratch/prefix" --component Unspecified
    quietly cmake -S "$source/Tests/Install/consumer" -B "$scratch/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$scratch/prefix"
    quietly cmake --build "$scratch/consumer"
    "$scratch/consumer/consumer" "$sample" >"$scratch/decoded.txt" 2>&1 || true
    expect "$assertion" "$scratch/decoded.txt"
    expect 'DEBUG(0x00000040): DebugLevelPei: EFIDebug mask 8000004f, 8 bytes' "$scratch/decoded.txt"
    ;;
  debian-package)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >cpack.txt
    package=$(ls "$scratch"/debuglevelpei_*.deb)
    symbols=$(ls "$scratch"/debuglevelpei-dbgsym_*.deb)
    dpkg-deb -c "$package" >contents.txt
    tools="peisim peisim-decode imagecheck peisim-bench fvtool"
    for path in ./usr/share/DebugLevelPei/DebugLevelPei.efi ./usr/share/DebugLevelPei/DebugLevelPei.debug \
                ./usr/share/DebugLevelPei/DebugLevelPei.ffs ./usr/share/DebugLevelPei/DebugLevelPei.fv \
                ./usr/lib/libstatuscode_decoder.a \
                ./usr/include/DebugLevelPei/Decoder/Decode.h \
                ./usr/lib/cmake/DebugLevelPeiDecoder/DebugLevelPeiDecoderConfig.cmake \
                ./usr/share/doc/debuglevelpei/copyright ./usr/share/doc/debuglevelpei/changelog.gz; do
      expect "$path" contents.txt
    done
    for tool in $tools; do
      expect "./usr/bin/$tool" contents.txt
      expect "./usr/share/man/man1/$tool.1.gz" contents.txt
    done
    dpkg-deb -f "$package" Depends >depends.txt
    expect libunicorn depends.txt
    dpkg-deb -f "$package" Suggests >suggests.txt
    for suggested in gdb lcov jq; do expect "$suggested" suggests.txt; done
    # The tools are stripped; the -dbgsym package holds each one's debug
    # symbols where GDB looks for them, by build ID.
    dpkg-deb -x "$package" root
    dpkg-deb -x "$symbols" root
    for tool in $tools; do
      if readelf -S "root/usr/bin/$tool" | grep -q '\.debug_info'; then fail "$tool is not stripped"; fi
      id=$(readelf -n "root/usr/bin/$tool" | sed -n 's/.*Build ID: //p')
      [ -n "$id" ] || fail "$tool has no build ID"
      readelf -S "root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" | grep -q '\.debug_info' ||
        fail "no debug symbols for $tool in $symbols"
    done
    # No error from lintian on either package (its notes on stdout).
    lintian --fail-on error "$package" "$symbols" >lintian.txt 2>lintian.err || { cat lintian.txt >&2; fail "lintian reports errors"; }
    ;;
  decoder-only)
    # No cross toolchain, Unicorn or GoogleTest: none of them may even be looked for.
    # Configured as BUILD_DIR is, it compiles what BUILD_DIR compiles,
    # command for command: it takes those objects from there, compiles any
    # that differ, and archives and links them itself (the decoder-only link,
    # with the default linker). The subdirectory check compiles each of
    # these files alone.
    mapfile -t settings < <(build_settings)
    PKG_CONFIG_LIBDIR=/nonexistent quietly cmake -S "$source" -B "$scratch/decoder" -G Ninja \
      -DDEBUGLEVELPEI_DECODER_ONLY=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "${settings[@]}"
    if grep -vE '^CMAKE_(DISABLE_FIND_PACKAGE_|CXX_COMPILER:)' "$scratch/decoder/CMakeCache.txt" |
         grep -qiE 'unicorn|gtest|PE32_CLANG|PE32_LLD|clang'; then
      fail "the decoder-only configure looked for the emulator, the tests or the cross toolchain"
    fi
    quietly "$source/Tests/Install/build-reusing-objects.py" "$build" "$scratch/decoder" . all
    "$scratch/decoder/Tools/decode/peisim-decode" --records-only "$sample" >"$scratch/decoded.txt" 2>/dev/null
    expect "$assertion" "$scratch/decoded.txt"
    ;;
  subdirectory)
    # A plain build, without the presets: each file a translation unit of its
    # own, as no preset compiles them. It links the image, peisim and
    # peisim-bench, the programs whose files share unity batches, so that a
    # function two files of a batch both define from a header where it is
    # not inline is found; beside them, it compiles
    # every other file of the host code that the unity build compiles only
    # after another one of its batch, so that a file that builds only thanks
    # to its neighbours' includes is found (the decoder-only check leaves
    # this to it). clang compiles it unoptimised in two thirds of g++'s time.
    quietly cmake -S "$source/Tests/Install/parent" -B "$scratch/parent" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DDEBUGLEVELPEI_SOURCE="$source" -DDEBUGLEVELPEI_INSTALL_TESTS=OFF
    quietly cmake --build "$scratch/parent" --target DebugLevelPei peisim peisim-bench
    batched=$("$source/Tests/Install/batched-objects.py" "$build" "$scratch/parent")
    if [ -n "$batched" ]; then quietly cmake --build "$scratch/parent" --target $batched; fi
    "$scratch/parent/DebugLevelPei/Tools/peisim/peisim" >out.txt
    expect 'entry: EFI_SUCCESS (0x00000000)' out.txt
    ;;
  *)
    fail "unknown check"
    ;;
esac
