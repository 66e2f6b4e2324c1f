#!/usr/bin/python3
"""Checks every #include "..." of src/, aspi/ and tools/ against the layer table of the README.

The table in the README's "Layout" section is the one place the layer order is written: a row
per folder with its layer (1 is the top) and its part (tool, program, ASPI, base). A file may
include its own folder and folders of a lower layer (a higher number) that belong to its own
part or to the base; a tool may include any part below it. Folders of one layer never include
each other, and the program reaches the ASPI libraries only through the library it loads.

Usage: layer_order.py <source root>; prints one line per refused include and exits 1.
"""

import os
import re
import sys
from dataclasses import dataclass

CHECKED_TOPS = ("src", "aspi", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inl")
PARTS = ("tool", "program", "ASPI", "base")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TABLE_ROW = re.compile(r"^\|\s*([^|]*?)\s*\|\s*`([^`]+)`\s*\|\s*([^|]*?)\s*\|")


@dataclass(frozen=True)
class Folder:
    path: str
    layer: int | None
    part: str | None


def read_layer_table(readme_path):
    """Returns {folder: Folder} from the Layout section, or raises ValueError saying what is wrong."""
    try:
        with open(readme_path, encoding="utf-8") as readme:
            lines = readme.read().splitlines()
    except OSError as error:
        raise ValueError(f"cannot read {readme_path}: {error.strerror}") from error
    try:
        start = lines.index("## Layout")
    except ValueError:
        raise ValueError(f'{readme_path} has no "## Layout" section') from None
    folders = {}
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith("## "):
            break
        row = TABLE_ROW.match(line)
        if not row:
            continue
        layer_text, path, part = row.groups()
        if layer_text in ("", "—", "-"):
            folders[path] = Folder(path, None, None)
            continue
        if not layer_text.isdigit() or part not in PARTS:
            raise ValueError(f"{readme_path}:{number}: a layer row needs a layer number and one of "
                             f"the parts {', '.join(PARTS)}: {line}")
        if path in folders:
            raise ValueError(f"{readme_path}:{number}: {path} is in the table twice")
        folders[path] = Folder(path, int(layer_text), part)
    if not any(folder.layer is not None for folder in folders.values()):
        raise ValueError(f'{readme_path}: the "## Layout" section has no layer table')
    return folders


def source_files(root):
    for top in CHECKED_TOPS:
        for directory, subdirectories, names in os.walk(os.path.join(root, top)):
            subdirectories.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root)


def owning_folder(path, folders):
    """The deepest folder of the table that holds path, or None."""
    directory = os.path.dirname(path)
    while directory:
        if directory in folders:
            return folders[directory]
        directory = os.path.dirname(directory)
    return None


def resolve(including_file, included, all_files):
    """The files an include may name: beside the including file first, else any file whose path
    ends with the included name (every include folder of the build is a folder of the tree)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), included))
    if beside in all_files:
        return [beside]
    suffix = "/" + os.path.normpath(included)
    return [path for path in all_files if path.endswith(suffix)]


def judge(source, target):
    """Why source may not include target, or None when it may."""
    if source.path == target.path:
        return None
    if target.layer is None:
        return f"{target.path}, which is not in a layer"
    if target.layer == source.layer:
        return f"{target.path}, beside {source.path} in layer {source.layer}"
    if target.layer < source.layer:
        return f"{target.path} (layer {target.layer}), above {source.path} (layer {source.layer})"
    if source.part == "tool" or target.part in (source.part, "base"):
        return None
    return f"{target.path} of the {target.part} part, which the {source.part} part may not include"


def check(root):
    """Returns the list of problems found under root, each a line naming file and line."""
    try:
        folders = read_layer_table(os.path.join(root, "README.md"))
    except ValueError as error:
        return [str(error)]
    problems = []
    all_files = set(source_files(root))
    unplaced = set()
    for path in sorted(all_files):
        source = owning_folder(path, folders)
        if source is None or source.layer is None:
            unplaced.add(os.path.dirname(path))
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                found = INCLUDE.match(line)
                if not found:
                    continue
                included = found.group(1)
                candidates = resolve(path, included, all_files)
                if not candidates:
                    continue  # not a file of the tree: a generated or a system header
                # A folder without a layer is reported once, below, not at each include.
                targets = {owning_folder(candidate, folders) for candidate in candidates} - {None}
                if not targets or source in targets:
                    continue
                if len(targets) > 1:
                    names = ", ".join(sorted(candidates))
                    problems.append(f'{path}:{number}: "{included}" may name any of {names}; '
                                    f"give its folder")
                    continue
                reason = judge(source, targets.pop())
                if reason:
                    problems.append(f'{path}:{number}: includes "{included}" of {reason}')
    for directory in sorted(unplaced):
        problems.append(f"{directory}: holds sources but has no layer in the README's layer table")
    return problems


def main(arguments):
    if len(arguments) != 2:
        print("usage: layer_order.py <source root>", file=sys.stderr)
        return 2
    problems = check(arguments[1])
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
