#!/usr/bin/env python3
"""clang-tidy over the project's own translation units, in parallel.

    tools/clang_tidy_check.py BUILD_DIR [--all]

Takes each entry of BUILD_DIR/compile_commands.json whose file is under src/, tests/ or bench/.
Without --all it checks only what a change can have touched: the translation units that differ
from the point where this branch left main (committed or not), and those that include a project
header that differs (the build's own dependency records, `ninja -t deps`, or for a unit the
build did not compile its quoted #include lines); when a .clang-tidy file differs, or there is no main to compare with, it checks them all. Exits 1 when any check
reports something (.clang-tidy makes every warning an error).
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OWN_DIRS = tuple(os.path.join(ROOT, d) + os.sep for d in ('src', 'tests', 'bench'))


def git(*args):
    run = subprocess.run(['git', *args], cwd=ROOT, capture_output=True, text=True)
    return run.stdout if run.returncode == 0 else None


def changed_files():
    """Paths (absolute) that differ from the merge base with main, or None for "compare all"."""
    for main in ('main', 'origin/main'):
        base = git('merge-base', 'HEAD', main)
        if base:
            break
    else:
        return None
    names = set()
    for listing in (git('diff', '--name-only', base.strip()), git('ls-files', '--others', '--exclude-standard')):
        if listing is None:
            return None
        names.update(line for line in listing.splitlines() if line)
    return {os.path.join(ROOT, name) for name in names}


def header_users(build_dir):
    """object file -> the project headers it was compiled from, as the build recorded them."""
    run = subprocess.run(['ninja', '-C', build_dir, '-t', 'deps'], capture_output=True, text=True)
    users, current = {}, None
    for line in run.stdout.splitlines():
        if line and not line.startswith(' '):
            current = line.split(':', 1)[0]
            users[current] = set()
        elif current and line.strip():
            path = os.path.normpath(os.path.join(build_dir, line.strip()))
            if path.startswith(OWN_DIRS):
                users[current].add(path)
    return users


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
INCLUDE_ROOTS = tuple(os.path.join(ROOT, d) for d in ('src', 'tests', 'bench'))


def project_headers(path, cache):
    """The project headers `path` includes, directly or not, by its quoted #include lines."""
    if path in cache:
        return cache[path]
    cache[path] = found = set()
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError:
        return found
    for name in INCLUDE.findall(text):
        for root in (os.path.dirname(path),) + INCLUDE_ROOTS:
            header = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(header):
                found.add(header)
                found |= project_headers(header, cache)
                break
    return found


def object_of(entry):
    """The object file an entry compiles to (its -o), as ninja names it; older CMake writes no
    "output" member."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    for i, arg in enumerate(args[:-1]):
        if arg == '-o':
            return args[i + 1]
    return ''


def without_precompiled_headers(entry):
    """The entry without the build's precompiled-header include: clang cannot read GCC's, and
    parsing that whole header set again for every test file would double the check's time."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    kept, i = [], 0
    while i < len(args):
        if args[i] == '-include' and i + 1 < len(args) and args[i + 1].endswith('cmake_pch.hxx'):
            i += 2
            continue
        if args[i] != '-Winvalid-pch':
            kept.append(args[i])
        i += 1
    entry = {k: v for k, v in entry.items() if k != 'command'}
    entry['arguments'] = kept
    return entry


def main():
    build_dir = os.path.abspath(sys.argv[1])
    check_all = '--all' in sys.argv[2:]
    with open(os.path.join(build_dir, 'compile_commands.json')) as f:
        entries = [e for e in json.load(f) if os.path.normpath(e['file']).startswith(OWN_DIRS)]
    tidy_dir = os.path.join(build_dir, 'clang-tidy')
    os.makedirs(tidy_dir, exist_ok=True)
    with open(os.path.join(tidy_dir, 'compile_commands.json'), 'w') as f:
        json.dump([without_precompiled_headers(e) for e in entries], f)
    files = sorted({os.path.normpath(e['file']) for e in entries})
    if not check_all:
        changed = changed_files()
        if changed is None or any(os.path.basename(p) == '.clang-tidy' for p in changed):
            check_all = True
    if not check_all:
        deps = header_users(build_dir)
        # A unit this build did not compile (./dev test leaves the sanitized tests to build-asan)
        # has no dependency record: its project headers are read from its #include lines.
        include_cache = {}
        wanted = set()
        for e in entries:
            source = os.path.normpath(e['file'])
            obj = e.get('output') or object_of(e)
            used = deps.get(obj)
            if used is None:
                used = deps.get(os.path.relpath(os.path.join(e['directory'], obj), build_dir))
            if used is None:
                used = project_headers(source, include_cache)
            if source in changed or used & changed:
                wanted.add(source)
        files = sorted(wanted)
    print(f'clang-tidy: {len(files)} translation unit(s){" (all)" if check_all else " touched by this branch"}',
          flush=True)

    def tidy(path):
        run = subprocess.run(['clang-tidy', '-p', tidy_dir, '--quiet', path], capture_output=True, text=True)
        return path, run.returncode, run.stdout + run.stderr

    failed = 0
    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for path, code, output in pool.map(tidy, files):
            lines = [l for l in output.splitlines() if 'warnings generated' not in l and 'warning generated' not in l]
            if code != 0:
                failed += 1
                print('\n'.join(lines), flush=True)
    if failed:
        print(f'clang-tidy: {failed} translation unit(s) with findings', flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
