#!/usr/bin/python3
"""The documents' link check: a link to a file or heading that is not there is
reported with its line, and GitHub's anchors of headings are accepted.

Usage: python3 test_check_links.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
SCRIPT = os.path.join(TOP, "scripts", "check-links")

LINKED = """# Who it's for: `owners` & newcomers
## Top
## Top
```sh
# a comment, not a heading
```
"""

# The README's text, and the broken links the check must report (line: target).
CASES = (
    ("[a](docs/linked.md) [b](docs/linked.md#who-its-for-owners--newcomers)\n"
     "[c](docs/linked.md#top-1) [d](#here) ![e](docs/) [f](https://example.org/x)\n"
     "# Here\n", []),
    ("# Here\n\n[gone](docs/missing.md)\n", ["3: docs/missing.md"]),
    ("[lost](docs/linked.md#a-comment-not-a-heading)\n[top](docs/linked.md#top-2)\n",
     ["1: docs/linked.md#a-comment-not-a-heading", "2: docs/linked.md#top-2"]),
    ("`[in code](nowhere.md)`\n```\n[in a block](nowhere.md)\n```\n[self](#nowhere)\n",
     ["5: #nowhere"]),
)


class CheckLinks(unittest.TestCase):
    def test_broken_links_are_reported_with_their_line(self):
        for text, broken in CASES:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as work:
                os.makedirs(os.path.join(work, "docs"))
                with open(os.path.join(work, "docs", "linked.md"), "w") as f:
                    f.write(LINKED)
                with open(os.path.join(work, "README.md"), "w") as f:
                    f.write(text)
                out = subprocess.run([sys.executable, SCRIPT, "README.md", "docs"], cwd=work,
                                     capture_output=True, text=True)
                reported = [line.split(":", 1)[1].rsplit(":", 1)[0].strip()
                            for line in out.stdout.splitlines()]
                self.assertEqual(broken, reported, out.stdout + out.stderr)
                self.assertEqual(1 if broken else 0, out.returncode)


if __name__ == "__main__":
    unittest.main(verbosity=2)
