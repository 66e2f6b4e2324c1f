#!/usr/bin/python3
"""Tests of the layer check on small trees: each case writes one include and expects the check
to pass or to name the file, the line and the folders involved."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_order  # noqa: E402

README = """# A tree

## Layout

| layer | folder | part | what it holds |
|---|---|---|---|
| 1 | `tools/walk` | tool | drives the window |
| 2 | `src/app/qt` | program | the window |
| 2 | `src/app/win32` | program | the other window |
| 3 | `src/app` | program | the presenter |
| 4 | `tools/pack` | tool | the packing tool |
| 5 | `src/drive` | program | the commands |
| 6 | `aspi/emulator` | ASPI | the emulator |
| 7 | `aspi/common` | ASPI | the request server |
| 8 | `src/platform` | base | the surroundings |
| 9 | `src/protocol` | base | the protocol |
| — | `tests` | | the tests |

## Builds
"""

# Files every case starts from, one per folder, so that includes have something to name.
FILES = {
    "tools/walk/Walk.cpp": "",
    "src/app/qt/Window.h": "",
    "src/app/win32/Window.h": "",
    "src/app/Presenter.h": "",
    "tools/pack/Pack.h": "",
    "tools/pack/Result.h": "",
    "src/drive/Commands.h": "",
    "src/drive/Result.h": "",
    "aspi/emulator/Emulator.h": "",
    "aspi/emulator/usb/Gadget.h": "",
    "aspi/common/Transport.h": "",
    "src/platform/Shell.h": "",
    "src/platform/posix/Library.h": "",
    "src/protocol/Aspi.h": "",
    "tests/AnyTest.cpp": '#include "app/qt/Window.h"\n',
}


def write_tree(root, files, readme=README):
    with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as out:
        out.write(readme)
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(text)


def problems_with(including_file, include_line, readme=README):
    files = dict(FILES)
    files[including_file] = "// first line\n" + include_line + "\n"
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files, readme)
        return layer_order.check(root)


class LayerOrderTest(unittest.TestCase):
    def test_allowed_includes_pass(self):
        cases = [
            ("downward in its part", "src/app/Presenter.cpp", '#include "drive/Commands.h"'),
            ("its own folder", "src/drive/Commands.cpp", '#include "drive/Commands.h"'),
            ("beside the file", "src/drive/Commands.cpp", '#include "Commands.h"'),
            ("relative to the file", "src/app/qt/Window.cpp", '#include "../Presenter.h"'),
            ("the program to the base", "src/drive/Commands.cpp", '#include "platform/Shell.h"'),
            ("the ASPI part to the base", "aspi/common/Server.cpp", '#include "protocol/Aspi.h"'),
            ("within the ASPI part", "aspi/emulator/Emulator.cpp", '#include "Transport.h"'),
            ("a subfolder to its folder", "aspi/emulator/usb/Main.cpp", '#include "Emulator.h"'),
            ("a subfolder of the one below", "src/drive/Load.cpp",
             '#include "platform/posix/Library.h"'),
            ("a tool into the program", "tools/pack/Pack.cpp", '#include "drive/Commands.h"'),
            ("a tool into the ASPI part", "tools/walk/Walk.cpp", '#include "emulator/Emulator.h"'),
            ("a tool into a lower tool", "tools/walk/Walk.cpp", '#include "pack/Pack.h"'),
            ("the same name in its own folder", "tools/pack/Pack.cpp", '#include "Result.h"'),
            ("a header from outside the tree", "src/drive/Commands.cpp", '#include "config.h"'),
            ("a system header", "src/drive/Commands.cpp", "#include <vector>"),
            ("an include in a comment", "src/protocol/Aspi.cpp", '// #include "app/Presenter.h"'),
        ]
        for name, including_file, include_line in cases:
            with self.subTest(name):
                self.assertEqual(problems_with(including_file, include_line), [])

    def test_refused_includes_name_file_line_and_folders(self):
        cases = [
            ("upward", "src/drive/Commands.cpp", '#include "app/Presenter.h"',
             ["src/drive/Commands.cpp:2", "src/app (layer 3), above src/drive (layer 5)"]),
            ("upward into the top", "src/protocol/Aspi.cpp", '#  include "app/qt/Window.h"',
             ["src/protocol/Aspi.cpp:2", "above src/protocol"]),
            ("sideways", "src/app/qt/Window.cpp", '#include "app/win32/Window.h"',
             ["src/app/qt/Window.cpp:2", "src/app/win32, beside src/app/qt in layer 2"]),
            ("the program into the ASPI part", "src/drive/Commands.cpp",
             '#include "emulator/Emulator.h"',
             ["src/drive/Commands.cpp:2", "aspi/emulator of the ASPI part"]),
            ("the program into a subfolder of the ASPI part", "src/drive/Commands.cpp",
             '#include "emulator/usb/Gadget.h"', ["aspi/emulator of the ASPI part"]),
            ("the ASPI part into the program", "aspi/common/Server.cpp",
             '#include "drive/Commands.h"', ["aspi/common/Server.cpp:2", "src/drive (layer 5)"]),
            ("a tool upward", "tools/pack/Pack.cpp", '#include "app/Presenter.h"',
             ["tools/pack/Pack.cpp:2", "above tools/pack"]),
            ("the base into the program", "src/platform/Load.cpp", '#include "drive/Commands.h"',
             ["src/platform/Load.cpp:2", "above src/platform"]),
            ("a name two folders hold", "src/app/Presenter.cpp", '#include "Result.h"',
             ["src/app/Presenter.cpp:2", "src/drive/Result.h", "tools/pack/Result.h"]),
        ]
        for name, including_file, include_line, fragments in cases:
            with self.subTest(name):
                problems = problems_with(including_file, include_line)
                self.assertEqual(len(problems), 1, problems)
                for fragment in fragments:
                    self.assertIn(fragment, problems[0])

    def test_a_folder_without_a_layer_is_named(self):
        cases = [
            ("a folder missing from the table", "src/power/Battery.cpp", "src/power"),
            ("a file at the top of src", "src/Loose.cpp", "src:"),
        ]
        for name, path, named in cases:
            with self.subTest(name):
                problems = problems_with(path, "")
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(named, problems[0])
                self.assertIn("no layer", problems[0])

    def test_a_broken_table_is_refused_not_passed(self):
        cases = [
            ("no Layout section", README.replace("## Layout", "## Folders"), "no \"## Layout\""),
            ("no layer rows", "## Layout\n\n| folder | what |\n|---|---|\n| `src` | all |\n",
             "no layer table"),
            ("an unknown part", README.replace("| 5 | `src/drive` | program |",
                                               "| 5 | `src/drive` | logic |"), "README.md:"),
            ("a folder twice", README.replace("| 7 | `aspi/common` |", "| 7 | `src/drive` |"),
             "src/drive is in the table twice"),
        ]
        for name, readme, fragment in cases:
            with self.subTest(name):
                problems = problems_with("src/drive/Commands.cpp", "", readme)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(fragment, problems[0])

    def test_the_table_rows_end_at_the_next_section(self):
        readme = README + "| 1 | `src/drive` | tool | a table of another section |\n"
        self.assertEqual(problems_with("src/drive/Commands.cpp", '#include "pack/Pack.h"', readme),
                         ["src/drive/Commands.cpp:2: includes \"pack/Pack.h\" of tools/pack "
                          "(layer 4), above src/drive (layer 5)"])


if __name__ == "__main__":
    unittest.main()
