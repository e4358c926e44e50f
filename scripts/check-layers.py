#!/usr/bin/env python3
"""Fails when a library's code includes a header of a library it does not link.

The libraries, their folders and what each links come from layers.tsv, which configuring the tree
writes into the build folder (see tarnby_include_root in cmake/Tarnby.cmake). A header belongs to
the library whose folder holds it most closely. Code of a library may include its own headers and
those of the libraries it links, directly or through others; a library of several folders lists
them lowest first, and a file includes only from its own folder or a lower one. `<...>` includes
of the tree's own headers are held like `"..."` ones. A relative include ("../x/Y.h") that leaves
the file's own library is refused wherever it stands, tests included: the compiler finds it beside
the file, past every include root, and clang has no switch to stop that. Otherwise tests, fuzz
targets, benchmarks and the test support of testing/ are left to the compiler: the include roots
of their executables hold them to what they link.

    scripts/check-layers.py [BUILD_FOLDER] [--arrows] [--source TREE]

--arrows lists every include arrow between two folders of different libraries or layers, with
how many includes make it, the upward ones marked. --source names another tree than this one.
"""
import os
import re
import sys

TEST_FOLDERS = {"tests", "fuzz", "bench"}
# Test support: each fixture is held by the include roots of the tests that link it.
TEST_SUPPORT = {"testing"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def main(argv):
    arrows = "--arrows" in argv
    args = [a for a in argv if a != "--arrows"]
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "--source" in args:
        at = args.index("--source")
        source = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0]) if args else os.path.join(source, "build", "asan")
    layers_file = os.path.join(build, "layers.tsv")
    if not os.path.exists(layers_file):
        sys.exit(f"{layers_file} is missing: configure the tree first")

    folders = {}  # target -> folders, lowest first
    deps = {}
    with open(layers_file) as lines:
        for line in lines:
            target, target_folders, target_deps = line.rstrip("\n").split("\t")
            folders[target] = [f for f in target_folders.split(",") if f]
            deps[target] = {d for d in target_deps.split(",") if d}

    owners = {}  # folder -> targets
    for target, target_folders in folders.items():
        for folder in target_folders:
            owners.setdefault(folder, set()).add(target)

    closure = {}

    def below(target):
        if target not in closure:
            closure[target] = set()
            for dep in deps[target]:
                closure[target] |= {dep} | below(dep)
        return closure[target]

    def owner(path):
        folder = os.path.dirname(path)
        while folder:
            if folder in owners:
                return folder
            folder = os.path.dirname(folder)
        return None

    def rank(targets, folder):
        target = sorted(targets)[0]
        return folders[target].index(folder)

    def library_files():
        """(owner folder, path, whether test code) of every source file of the libraries."""
        for folder in sorted(owners):
            for root, dirs, files in os.walk(os.path.join(source, folder)):
                relative = os.path.relpath(root, source)
                dirs[:] = [d for d in dirs if os.path.join(relative, d) not in owners]
                test_code = folder in TEST_SUPPORT or any(
                    part in TEST_FOLDERS
                    for part in os.path.relpath(relative, folder).split(os.sep))
                for name in sorted(files):
                    if name.endswith((".h", ".cpp")):
                        yield folder, os.path.join(relative, name), test_code

    counts = {}
    upward = []
    escapes = []
    for folder, path, test_code in library_files():
        with open(os.path.join(source, path), errors="replace") as text:
            includes = INCLUDE.findall(text.read())
        for quoted, angled in includes:
            include = quoted or angled
            beside = os.path.normpath(os.path.join(os.path.dirname(path), include))
            if quoted and os.path.exists(os.path.join(source, beside)):
                if beside != include:
                    to = owner(beside)
                    if to is not None and not owners[folder] & owners[to]:
                        escapes.append(f"{path} includes {include}")
                        continue
                include = beside
            elif not os.path.exists(os.path.join(source, include)):
                continue  # generated, or not ours
            if test_code:
                continue
            to = owner(include)
            if to is None or to == folder:
                continue
            ours, theirs = owners[folder], owners[to]
            if ours & theirs:
                same = ours & theirs
                up = rank(same, to) > rank(same, folder)
            else:
                up = not any(t in below(o) for o in ours for t in theirs)
            key = (folder, to, up)
            counts[key] = counts.get(key, 0) + 1
            if up:
                upward.append(f"{path} includes {include}")

    if arrows:
        for (source_folder, to, up), count in sorted(counts.items()):
            print(f"{source_folder} -> {to}\t{count}{chr(9) + 'UPWARD' if up else ''}")
        print(f"{len(counts)} arrows, {sum(1 for k in counts if k[2])} upward")
    for line in upward:
        print(f"upward include: {line}", file=sys.stderr)
    for line in escapes:
        print(f"relative include leaves its library: {line}", file=sys.stderr)
    return 1 if upward or escapes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
