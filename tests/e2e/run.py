"""Runs one end-to-end test module. The exit status is 0 when every test
passed, 77 (which CTest reports as skipped) when some were skipped and none
failed, 1 otherwise; skipped tests are listed with their reason."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

module = sys.argv[1]
suite = unittest.defaultTestLoader.loadTestsFromName(module)
result = unittest.TextTestRunner(verbosity=2).run(suite)
for test, reason in result.skipped:
    print("SKIPPED %s: %s" % (test.id(), reason))
if not result.wasSuccessful():
    sys.exit(1)
sys.exit(77 if result.skipped else 0)
