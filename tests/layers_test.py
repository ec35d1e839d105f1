"""Every folder includes only from its own layer and the layers below it, so
the module never reaches into its hosts and the contract stays the one place
they meet.

Usage: layers_test.py SOURCE_DIR
"""
import pathlib
import re
import sys
import unittest

ROOT = None

# What each folder may include besides itself. tests/, bench/ and fuzz/ may
# include anything.
ALLOWED = {
    "platform": set(),
    "contract": {"platform"},
    "render": {"contract", "platform"},
    "dialog": {"contract", "platform"},
    "plugin": {"contract", "platform", "render", "dialog"},
    "raster": set(),
    "host": {"contract", "platform", "raster"},
    "cli": {"host", "contract", "platform", "raster"},
    "frei0r": {"host", "contract", "platform", "raster"},
    # The browser front end shares the command's built-in pictures and its
    # fitting (cli/demo_images, cli/fit_image), so the page makes what
    # tarvo still makes.
    "web": {"host", "contract", "platform", "raster", "cli"},
    "tools": {"platform"},
}
ANYTHING = {"tests", "bench", "fuzz"}
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def source_folders():
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        parts = path.relative_to(ROOT).parts
        if len(parts) < 2 or parts[0].startswith(("build", ".")) or parts[0] in ANYTHING:
            continue
        yield parts[0], path


class Layers(unittest.TestCase):
    def test_every_source_folder_has_a_place_in_the_table(self):
        unknown = sorted({folder for folder, _ in source_folders() if folder not in ALLOWED})
        self.assertEqual(unknown, [], "folders with sources but no layer: add them to ALLOWED")

    def test_includes_point_down_the_layers(self):
        wrong = []
        for folder, path in source_folders():
            allowed = ALLOWED.get(folder, set()) | {folder}
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target not in allowed:
                    wrong.append(f"{path.relative_to(ROOT)} includes {target}/")
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    ROOT = pathlib.Path(sys.argv.pop(1)).resolve()
    unittest.main()
