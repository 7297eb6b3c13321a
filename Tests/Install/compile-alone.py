#!/usr/bin/env python3
"""Usage: compile-alone.py UNITY_BUILD_DIR OTHER_BUILD_DIR

Compiles alone, syntax only, every file of the host code that UNITY_BUILD_DIR
compiles only inside a unity batch, after another file whose includes it may
lean on, with the flags OTHER_BUILD_DIR compiles it with. The first file of a
batch, and a file that is a translation unit of its own, is compiled alone by
that build already. Test and fuzz code is left out: its unity batches are its
own build's choice. A file that does not compile alone has its errors shown
and is named in the last line; the exit status is then 1.
"""
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

unity_build, other_build = (pathlib.Path(p).resolve() for p in sys.argv[1:3])


def translation_units(build):
    """Each compile command of BUILD with the sources it compiles, in order."""
    for entry in json.loads((build / 'compile_commands.json').read_text()):
        unit = pathlib.Path(entry['file']).resolve()
        if re.fullmatch(r'unity_[0-9]+_cxx\.cxx', unit.name) and unit.is_relative_to(build):
            # The batch as the build compiles it now (its compile commands,
            # not the files on disk, which keep the batches of targets long gone).
            sources = re.findall(r'^#include "(.+)"$', unit.read_text(), re.MULTILINE)
            yield entry, [pathlib.Path(source).resolve() for source in sources], unit.relative_to(build).parts[0]
        else:
            yield entry, [unit], None


units = list(translation_units(unity_build))
if all(top is None for _, _, top in units):
    # Else every file would pass unchecked.
    sys.exit(f'compile-alone: {unity_build} compiles no unity batch')
batched = sorted({source for _, sources, top in units if top not in (None, 'Tests', 'Fuzz') for source in sources[1:]})

# The other build's command for each source: its batch's, or its own.
commands = {}
for entry, sources, _ in translation_units(other_build):
    for source in sources:
        commands.setdefault(source, entry)


def syntax_only(entry, source):
    """ENTRY's compile command for SOURCE alone, writing nothing. A header the
    command puts before every file (a precompiled one) is left out too: the
    file must compile from its own includes."""
    arguments = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    kept, skip = [], 0
    for at, argument in enumerate(arguments):
        if skip:
            skip -= 1
        elif argument in ('-o', '-c', '-MF', '-MT', '-MQ', '-include'):  # -c names the file compiled
            skip = 1
        elif argument == '-Xclang' and arguments[at + 1:at + 2] in (['-include'], ['-include-pch']):
            skip = 3  # -Xclang -include -Xclang FILE
        elif argument not in ('-MD', '-MMD', '-Winvalid-pch'):
            kept.append(argument)
    return kept + ['-fsyntax-only', str(source)]


def check(source):
    entry = commands.get(source)
    if entry is None:
        return source, f'compile-alone: {source} is compiled by no target of {other_build}\n'
    result = subprocess.run(syntax_only(entry, source), cwd=entry['directory'],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, errors='replace')
    return source, result.stderr if result.returncode else None


with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
    failed = [(source, errors) for source, errors in pool.map(check, batched) if errors is not None]
for source, errors in failed:
    sys.stderr.write(''.join(errors.splitlines(keepends=True)[:40]))
if failed:
    sys.exit('compile-alone: does not compile alone: ' + ' '.join(str(source) for source, _ in failed))
