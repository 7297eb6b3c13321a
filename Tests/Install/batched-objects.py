#!/usr/bin/env python3
"""Usage: batched-objects.py UNITY_BUILD_DIR PLAIN_BUILD_DIR

Prints, one a line, the objects of PLAIN_BUILD_DIR (a build with a
translation unit per file) still to build so that every file of the host
code is compiled alone once: the files that UNITY_BUILD_DIR compiles only
inside a unity batch, after another file whose includes they may lean on,
and that the plain build has not compiled yet for any target. The first file
of a batch, and a target's only file, is compiled alone there already. Test
and fuzz code is left out: its unity batches are its own build's choice.
"""
import json
import pathlib
import re
import shlex
import sys

unity_build, plain_build = (pathlib.Path(p).resolve() for p in sys.argv[1:3])


def compile_commands(build):
    return json.loads((build / 'compile_commands.json').read_text())


# The batches the unity build compiles now (its compile commands, not the
# files on disk, which keep the batches of targets long gone).
batched = set()
for entry in compile_commands(unity_build):
    unity = pathlib.Path(entry['file']).resolve()
    if not re.fullmatch(r'unity_[0-9]+_cxx\.cxx', unity.name) or not unity.is_relative_to(unity_build):
        continue
    if unity.relative_to(unity_build).parts[0] in ('Tests', 'Fuzz'):
        continue
    sources = re.findall(r'^#include "(.+)"$', unity.read_text(), re.MULTILINE)
    batched.update(sources[1:])

objects = {}
for entry in compile_commands(plain_build):
    # Ninja's outputs are named from the top of the build, as ninja takes them.
    arguments = shlex.split(entry['command'])
    output = arguments[arguments.index('-o') + 1]
    objects.setdefault(str(pathlib.Path(entry['file']).resolve()), []).append(output)

for source in sorted(batched):
    candidates = objects.get(str(pathlib.Path(source).resolve()))
    if not candidates:
        sys.exit(f'batched-objects: {source} is compiled by no target of {plain_build}')
    if not any((plain_build / candidate).exists() for candidate in candidates):
        print(candidates[0])
