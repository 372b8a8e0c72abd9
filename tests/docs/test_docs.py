"""The README and the documents in doc/ keep up with the tree: every file
they link to, every path of the tree they name and every `make` target they
name is there."""

import glob
import os
import re
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCUMENTS = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "doc", "*.md")))
# A path of the tree named in backticks: it starts with one of its folders.
FOLDERS = ("app", "audio", "synth", "display", "platform", "tests", "bench", "scripts", "doc", "cmake", "packaging")
TREE_PATH = re.compile(r"`((?:%s)/[A-Za-z0-9_./-]*)`" % "|".join(FOLDERS))
LINK = re.compile(r"\]\(([^)\s]+)\)")
MAKE_TARGET = re.compile(r"`make ([a-z][a-z0-9-]*)")


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def makefile_targets():
    return set(re.findall(r"(?m)^([a-z][a-z0-9-]*):", text_of(os.path.join(SOURCE, "Makefile"))))


class Documents(unittest.TestCase):
    def test_every_link_leads_to_a_file_of_the_tree(self):
        for document in DOCUMENTS:
            for link in LINK.findall(text_of(document)):
                if re.match(r"[a-z]+:", link):
                    continue  # another site's page
                target = os.path.normpath(os.path.join(os.path.dirname(document), link.split("#")[0]))
                with self.subTest(document=os.path.relpath(document, SOURCE), link=link):
                    self.assertTrue(os.path.exists(target))

    def test_every_path_of_the_tree_they_name_is_there(self):
        for document in DOCUMENTS:
            for path in TREE_PATH.findall(text_of(document)):
                with self.subTest(document=os.path.relpath(document, SOURCE), path=path):
                    # A file named without its extension ("stream_runner")
                    # stands for its .h and .cpp.
                    found = glob.glob(os.path.join(SOURCE, path) + "*")
                    self.assertTrue(found)

    def test_every_make_target_they_name_is_in_the_makefile(self):
        targets = makefile_targets()
        for document in DOCUMENTS:
            for target in MAKE_TARGET.findall(text_of(document)):
                with self.subTest(document=os.path.relpath(document, SOURCE), target=target):
                    self.assertIn(target, targets)


if __name__ == "__main__":
    unittest.main()
