#!/usr/bin/env python3
"""Lists the committed non-text files that hold an absolute path under a
home or temporary folder (a build machine's path, such as a compile
directory), and fails when there is any.  The argument is the top of the
tree; the files are those git tracks there, or every file outside the
build trees when the tree is not a git checkout."""
import os
import re
import subprocess
import sys

MACHINE_PATH = re.compile(rb"/(?:tmp|home|root|work|farm)/[A-Za-z0-9._-]+")


def tracked_files(top):
    try:
        out = subprocess.run(["git", "-C", top, "ls-files", "-z"], check=True,
                             capture_output=True).stdout
        return [os.path.join(top, name.decode()) for name in out.split(b"\0") if name]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, subfolders, names in os.walk(top):
            subfolders[:] = [d for d in subfolders if d != ".git" and not d.startswith("build")]
            files += [os.path.join(folder, n) for n in names]
        return files


def is_text(data):
    if b"\0" in data:
        return False
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def main(top):
    found = 0
    for path in tracked_files(top):
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if is_text(data):
            continue
        paths = sorted(set(m.group(0).decode("latin-1") for m in MACHINE_PATH.finditer(data)))
        if paths:
            found += 1
            print("%s: %s" % (os.path.relpath(path, top), " ".join(paths)))
    if found:
        print("%d committed binary files hold a machine path" % found)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
