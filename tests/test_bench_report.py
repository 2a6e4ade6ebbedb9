#!/usr/bin/python3
"""The figures table that bench/run writes into the documents: only between its
markers, from the run's own figures and targets, and only from a full run.

Usage: python3 test_bench_report.py
"""
import os
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path.insert(0, os.path.join(TOP, "bench"))
import report  # noqa: E402

DOC = "# Figures\n\nThe method.\n\n%s\nan old table\n%s\n\n## Comparing\n" % (report.BEGIN,
                                                                          report.END)


def full_run(**arm):
    return {"commit": "1a2b3c4", "build_type": "RelWithDebInfo", "seconds": 600,
            "order": ["menu_frame", "warning_frame", "binary_size_stripped"],
            "units": {"menu_frame": "M instr", "warning_frame": "M instr",
                      "binary_size_stripped": "bytes"},
            "labels": {"menu_frame": "menu redraw", "warning_frame": "warning frame",
                       "binary_size_stripped": "console binary, stripped"},
            "targets": {"menu_frame_arm": 1.0, "warning_frame": 3.5},
            "figures": {"menu_frame": 0.9, "menu_frame_arm": 1.2, "warning_frame": 2.86,
                        "binary_size_stripped_arm": 743036},
            "arm": dict({"binary": "build-console/launcher.unstripped", "short": False}, **arm)}


class Report(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.doc = os.path.join(work.name, "figures.md")
        with open(self.doc, "w") as f:
            f.write(DOC)

    def read(self):
        with open(self.doc) as f:
            return f.read()

    def test_the_table_replaces_only_what_lies_between_the_markers(self):
        report.write_doc(full_run(), self.doc)
        written = self.read()
        report.write_doc(full_run(), self.doc)
        self.assertEqual(written, self.read())
        head, rest = written.split(report.BEGIN + "\n")
        table, tail = rest.split(report.END)
        self.assertEqual(DOC.split(report.BEGIN)[0], head)
        self.assertEqual("\n\n## Comparing\n", tail)
        self.assertNotIn("an old table", table)
        rows = dict((line.split(" | ")[0].lstrip("| "), line) for line in table.splitlines())
        # The targets are the run's, each judged on its own instruction set.
        self.assertIn("| 0.9 M | 1.2 M | 12–18 ms | 7.8–12 ms | ≤ 1 M on ARM: **over** |",
                      rows["menu redraw"])
        self.assertIn("| 2.86 M |  |  |  | ≤ 3.5 M on x86: met |", rows["warning frame"])
        self.assertIn("| 743,036 bytes |", rows["console binary, stripped"])
        self.assertIn("`1a2b3c4`", table)

    def test_a_partial_run_or_a_document_without_markers_is_refused(self):
        for run, text in ((full_run(short=True), DOC), (full_run(binary=None), DOC),
                          (full_run(), DOC.replace(report.END, ""))):
            with self.subTest(arm=run["arm"], text=text):
                with open(self.doc, "w") as f:
                    f.write(text)
                with self.assertRaises(report.Refused):
                    report.write_doc(run, self.doc)
                self.assertEqual(text, self.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
