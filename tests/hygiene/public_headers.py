#!/usr/bin/env python3
"""Fails when a program's source includes a header of one of the library's
layers (zob/<layer>/...) instead of the public zob_*.h headers.  The
argument is the top of the tree."""
import os
import re
import sys

PROGRAM_FOLDERS = ("quarrix", "profiler", "vorc")
LAYER_INCLUDE = re.compile(r'^\s*#\s*include\s*["<]zob/[^/">]+/')


def main():
    top = sys.argv[1]
    found = []
    for program_folder in PROGRAM_FOLDERS:
        for folder, _, names in os.walk(os.path.join(top, program_folder)):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        if LAYER_INCLUDE.match(line):
                            found.append(f"{os.path.relpath(path, top)}:{number}: {line.strip()}")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
