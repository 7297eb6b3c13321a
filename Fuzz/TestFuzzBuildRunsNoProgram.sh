#!/usr/bin/env bash
# Checks that building the fuzz targets runs no program of the build. A
# fuzzing build compiles every program with its sanitizer, OSS-Fuzz's
# MemorySanitizer among them, under which one that calls Unicorn or
# Capstone (uninstrumented) cannot run: each step of the `fuzzers` target
# may need the compilers, the linkers and CMake, not a program it made.
# PROGRAMS lists the build's programs, a path a line.
# Usage: TestFuzzBuildRunsNoProgram.sh NINJA BUILD PROGRAMS
set -euo pipefail
ninja=$1 build=$2 programs=$3
"$ninja" -C "$build" -t commands fuzzers | python3 -c '
import shlex, sys
programs = set(open(sys.argv[1]).read().split())
found = 0
for command in sys.stdin:
    try:
        words = shlex.split(command)
    except ValueError:
        words = command.split()
    for word in words:
        # A program run, or handed to a script (-DTOOL=PROGRAM).
        for path in {word, word.partition("=")[2]} & programs:
            print(f"building the fuzz targets runs {path}: {command.strip()[:300]}")
            found += 1
sys.exit(1 if found else 0)
' "$programs"
