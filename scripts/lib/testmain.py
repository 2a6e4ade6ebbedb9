"""Runs a file's unittest tests and ends the process with a status CTest reads:
0 all passed, 1 something failed, 77 nothing failed but a test was skipped."""
import sys
import unittest

SKIPPED_STATUS = 77


def run_tests():
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED_STATUS if result.skipped else 0)
