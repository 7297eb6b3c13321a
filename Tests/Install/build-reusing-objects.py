#!/usr/bin/env python3
"""Usage: build-reusing-objects.py REUSED_BUILD_DIR BUILD_DIR TARGET

Builds TARGET in BUILD_DIR, a Ninja build, with the commands Ninja would
run, in its order, but compiles only the objects REUSED_BUILD_DIR does not
have from the same command: an object whose compile command there is BUILD_DIR's,
byte for byte but for the build directory (and whose unity batch, if it is one,
includes the same files), is the same object, and is copied from there. The
archives, links and every other command run as Ninja runs them. Prints how
many objects it took and how many it compiled; a command that fails has its
output shown and is named in the last line, exit status 1.
"""
import json
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

reused, build = (pathlib.Path(p).resolve() for p in sys.argv[1:3])
target = sys.argv[3]


def fail(message, output=''):
    sys.stderr.write(output[-6000:])
    sys.exit(f'build-reusing-objects: {message}')


def run(command, **options):
    result = subprocess.run(command, cwd=build, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors='replace', **options)
    if result.returncode:
        fail(f'failed: {command if isinstance(command, str) else shlex.join(command)}', result.stdout + result.stderr)
    return result.stdout


def compiles(directory):
    """Each object of DIRECTORY's compile commands: its command, and the file compiled."""
    objects = {}
    for entry in json.loads((directory / 'compile_commands.json').read_text()):
        arguments = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        objects[arguments[arguments.index('-o') + 1]] = (arguments, pathlib.Path(entry['file']))
    return objects


def same_compile(mine, theirs):
    (arguments, source), (their_arguments, their_source) = mine, theirs
    moved = [argument.replace(str(build), str(reused)) for argument in arguments]
    if moved != their_arguments:
        return False
    if source.is_relative_to(build):  # a unity batch written by the build
        return source.read_bytes() == their_source.read_bytes()
    return True


# The Ninja the build was generated for.
ninja = re.search(r'^CMAKE_MAKE_PROGRAM:[A-Z]*=(.*)$', (build / 'CMakeCache.txt').read_text(), re.MULTILINE).group(1)
own, theirs = compiles(build), compiles(reused)
taken = [output for output in own
         if output in theirs and (reused / output).is_file() and same_compile(own[output], theirs[output])]
for output in taken:
    (build / output).parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(reused / output, build / output)

# Ninja's commands for the target, one a line, in the order it would run them.
commands = run([ninja, '-t', 'commands', target]).splitlines()


def output_of(command):
    try:
        arguments = shlex.split(command)
    except ValueError:
        return None
    return arguments[arguments.index('-o') + 1] if '-o' in arguments[:-1] else None


needed = [output for output in map(output_of, commands) if output in own]
compiled = [output for output in needed if output not in taken]
if compiled:
    run([ninja, *compiled])  # in parallel, as the build would
for command in commands:
    if output_of(command) not in own:
        run(command, shell=True)
print(f'build-reusing-objects: {target}: {len(needed) - len(compiled)} objects taken from {reused}, '
      f'{len(compiled)} compiled')
