#!/usr/bin/env python3
"""Prints, for each test of the last ctest run that failed, where and why it failed.

ctest prints a failing test's output where the test ended, long before its summary; a log that
keeps only its end (CI's) loses it. This repeats the lines that say why: the test's failure
reports with the lines that follow them, and any sanitizer report, each cut short.

Usage: failure-digest.py BUILD_DIR
"""
import os
import re
import sys

MAX_TESTS = 10
MAX_LINES = 60
MAX_LINE = 400
# A line that starts a reason, and how many of the lines after it belong to it.
REASONS = [
    (re.compile(r": Failure$|^\[  FAILED  \]|Expected|Which is|Value of:|Actual:"), 6),
    (re.compile(r"ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:"), 12),
    (re.compile(r"^SUMMARY: |terminate called|Aborted|Segmentation fault"), 1),
]


def outputs(log):
    """(name, output lines) of every test that the log holds."""
    name, lines, inside = None, [], False
    for line in log:
        line = line.rstrip("\n")
        heading = re.match(r"^\d+/\d+ Testing: (.+)$", line)
        if heading:
            name, lines, inside = heading.group(1), [], False
        elif name and line.startswith("-" * 58):
            inside = True
        elif name and inside and line.startswith("<end of output>"):
            yield name, lines
            name, inside = None, False
        elif inside:
            lines.append(line)


def digest(lines):
    kept, until = [], -1
    for index, line in enumerate(lines):
        for pattern, following in REASONS:
            if pattern.search(line):
                until = max(until, index + following)
        if index <= until:
            kept.append(line[:MAX_LINE])
    return kept[:MAX_LINES] or [line[:MAX_LINE] for line in lines[-MAX_LINES // 3:]]


def main():
    folder = os.path.join(sys.argv[1], "Testing", "Temporary")
    try:
        with open(os.path.join(folder, "LastTestsFailed.log"), errors="replace") as listed:
            failed = [line.strip().split(":", 1)[1] for line in listed if ":" in line]
        with open(os.path.join(folder, "LastTest.log"), errors="replace") as log:
            found = {name: lines for name, lines in outputs(log) if name in failed}
    except OSError as error:
        print(f"no failure digest: {error}")
        return
    for name in failed[:MAX_TESTS]:
        print(f"==== {name}")
        print("\n".join(digest(found.get(name, ["(no output kept)"]))))
    if len(failed) > MAX_TESTS:
        print(f"==== and {len(failed) - MAX_TESTS} more")


if __name__ == "__main__":
    main()
