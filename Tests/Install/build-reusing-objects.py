#!/usr/bin/env python3
"""Usage: build-reusing-objects.py REUSED_BUILD_DIR BUILD_DIR PROJECT_DIR TARGET...

Builds each TARGET in BUILD_DIR, a Ninja build, with the commands Ninja
would run, in its order, but compiles only the objects that REUSED_BUILD_DIR,
a build of the project alone, does not have from the same command. The
project's binary directory is PROJECT_DIR inside BUILD_DIR (. when the
project is BUILD_DIR's own). An object whose compile command there is
REUSED_BUILD_DIR's, byte for byte but for the project's binary directory
(and whose unity batch, if it is one, includes the same files), is the same
object, and is copied from there. The archives, links and every other
command run as Ninja runs them. Prints how many objects it took and how
many it compiled; a command that fails has its output shown and is named in
the last line, exit status 1.
"""
import json
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

reused, build = (pathlib.Path(p).resolve() for p in sys.argv[1:3])
project = (build / sys.argv[3]).resolve()
targets = sys.argv[4:]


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
    """Each object of DIRECTORY's compile commands, by its path from the top of
    DIRECTORY: the command less its output, and the file compiled."""
    objects = {}
    for entry in json.loads((directory / 'compile_commands.json').read_text()):
        arguments = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        at = arguments.index('-o')
        objects[arguments[at + 1]] = (arguments[:at] + arguments[at + 2:], pathlib.Path(entry['file']))
    return objects


def same_compile(mine, theirs):
    (arguments, source), (their_arguments, their_source) = mine, theirs
    if [argument.replace(str(project), str(reused)) for argument in arguments] != their_arguments:
        return False
    if source.is_relative_to(project):  # a unity batch written by the build
        return source.read_bytes() == their_source.read_bytes()
    return True


def reused_object(output):
    """OUTPUT's path in REUSED_BUILD_DIR, if it is inside the project."""
    path = (build / output).resolve()
    return path.relative_to(project).as_posix() if path.is_relative_to(project) else None


# The Ninja the build was generated for.
ninja = re.search(r'^CMAKE_MAKE_PROGRAM:[A-Z]*=(.*)$', (build / 'CMakeCache.txt').read_text(), re.MULTILINE).group(1)
own, theirs = compiles(build), compiles(reused)
taken = []
for output, compile in own.items():
    source = reused_object(output)
    if source in theirs and (reused / source).is_file() and same_compile(compile, theirs[source]):
        (build / output).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(reused / source, build / output)
        taken.append(output)

# Ninja's commands for the targets, one a line, in the order it would run them.
commands = run([ninja, '-t', 'commands', *targets]).splitlines()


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
print(f'build-reusing-objects: {" ".join(targets)}: {len(needed) - len(compiled)} objects taken from {reused}, '
      f'{len(compiled)} compiled')
