#!/usr/bin/env python3
"""Holds the exception-reporting library to its layers.

The README lists the folders of exception_report/ bottom to top, one
numbered line each. A file may include from its own folder and from the
folders listed before it; an include of a folder listed after its own runs
upwards and fails the check, named by file, line and include. A folder on
disk that the list leaves out fails it too, so the list stays the whole
order."""
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LIBRARY = os.path.join(ROOT, "exception_report")
README = os.path.join(ROOT, "README.md")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z_]+)/[^"]+"')
LAYER = re.compile(r"^\s+\d+\.\s+`([A-Za-z_]+)/`")


def layers_from_readme():
    """The numbered folder lines under the README's exception_report/ entry."""
    order = []
    inside = False
    with open(README, encoding="utf-8") as readme:
        for line in readme:
            if line.startswith("- `exception_report/`"):
                inside = True
                continue
            if not inside:
                continue
            match = LAYER.match(line)
            if match:
                order.append(match.group(1))
            elif order:
                break
    return order


def main():
    order = layers_from_readme()
    if not order:
        print("check_layers: the README lists no layers under `exception_report/`")
        return 1
    rank = {folder: index for index, folder in enumerate(order)}
    failures = []
    on_disk = sorted(name for name in os.listdir(LIBRARY) if os.path.isdir(os.path.join(LIBRARY, name)))
    for folder in on_disk:
        if folder not in rank:
            failures.append(f"exception_report/{folder}/: not in the README's layers")
    for folder in order:
        if folder not in on_disk:
            failures.append(f"exception_report/{folder}/: listed in the README's layers, but not there")
    for folder in on_disk:
        if folder not in rank:
            continue
        for directory, _, files in os.walk(os.path.join(LIBRARY, folder)):
            for name in sorted(files):
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) not in rank:
                            continue
                        if rank[match.group(1)] > rank[folder]:
                            shown = os.path.relpath(path, ROOT).replace(os.sep, "/")
                            failures.append(f"{shown}:{number}: {line.strip()} runs up from {folder}/ "
                                            f"to {match.group(1)}/")
    for failure in failures:
        print(failure)
    print(f"check_layers: {len(order)} layers, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
