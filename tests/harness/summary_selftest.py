#!/usr/bin/env python3
"""Self-test of the test summary (scripts/summarise-tests.py): made-up CTest and GoogleTest reports
for each way a run can look green while it is not, and the verdict the summary must give."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = os.path.join(HERE, "..", "..", "scripts", "summarise-tests.py")

CTEST_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="1">\n'
GTEST_CASE = '<testcase name="{name}" status="run" result="completed" classname="Suite"/>'


def ctest_case(name, status, inner=""):
    return f'<testcase name="{name}" classname="{name}" time="1" status="{status}">{inner}</testcase>\n'


class Summary(unittest.TestCase):
    def run_summary(self, ctest_cases, gtest_reports=None, accepted="ok-reason\tdocumented Wine limitation\n"):
        """Writes the reports, runs the summary, returns (exit status, output)."""
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "ctest.xml")
            with open(report, "w", encoding="utf-8") as out:
                out.write(CTEST_HEAD + "".join(ctest_cases) + "</testsuite>\n")
            for name, body in (gtest_reports or {}).items():
                with open(os.path.join(folder, name + ".xml"), "w", encoding="utf-8") as out:
                    out.write(body)
            skips = os.path.join(folder, "accepted.txt")
            with open(skips, "w", encoding="utf-8") as out:
                out.write("# comment\n" + accepted)
            env = dict(os.environ, TARVIK_ACCEPTED_SKIPS=skips)
            done = subprocess.run([sys.executable, SUMMARY, report], capture_output=True, text=True, env=env)
            return done.returncode, done.stdout

    def gtest(self, cases):
        return ('<?xml version="1.0"?>\n<testsuites tests="%d">\n<testsuite name="Suite">\n%s\n</testsuite>\n'
                '</testsuites>\n' % (len(cases), "\n".join(cases)))

    def test_verdicts(self):
        passing = ctest_case("win64.good_test", "run")
        good = {"good_test": self.gtest([GTEST_CASE.format(name="A"), GTEST_CASE.format(name="B")])}
        table = [
            # (what, ctest cases, gtest reports, exit status, words the output must hold)
            ("all passing", [passing], good, 0, ["2 passed, 0 failed"]),
            ("a missing test program is a failure",
             [passing, ctest_case("win64.gone_test", "notrun",
                                  '<skipped message="Unable to find executable"/>'
                                  '<system-out>Unable to find executable: gone_test.exe</system-out>')],
             good, 1, ["FAILED win64.gone_test: not run: Unable to find executable", "2 passed, 1 failed"]),
            ("a program that ran no case is a failure",
             [passing, ctest_case("win64.empty_test", "run")],
             dict(good, empty_test='<?xml version="1.0"?>\n<testsuites tests="0"></testsuites>\n'),
             1, ["FAILED win64.empty_test: the program ran no test case", "2 passed, 1 failed"]),
            ("a crashed program without its report is a failure",
             [passing, ctest_case("win64.crash_test", "fail", '<failure message=""/>')],
             good, 1, ["FAILED win64.crash_test: failed", "2 passed, 1 failed"]),
            ("a failing program whose cases passed is a failure",
             [ctest_case("win64.good_test", "fail", '<failure message=""/>')],
             good, 1, ["although its cases passed", "2 passed, 1 failed"]),
            ("a skipped program with an accepted reason",
             [passing, ctest_case("win64.skip_test", "notrun",
                                  '<skipped message="SKIP_RETURN_CODE=77"/>'
                                  '<system-out>skipped: ok-reason here</system-out>')],
             good, 0, ["win64.skip_test: ok-reason here", "documented Wine limitation", "2 passed, 0 failed, 1 skipped"]),
            ("a skipped program with any other reason fails the run",
             [passing, ctest_case("win64.skip_test", "notrun",
                                  '<skipped message="SKIP_RETURN_CODE=77"/>'
                                  '<system-out>skipped: no HTTPS test server</system-out>')],
             good, 1, ["not an accepted reason", "no HTTPS test server", "2 passed, 1 failed, 1 skipped"]),
            ("a skipped case with any other reason fails the run",
             [passing],
             {"good_test": self.gtest([GTEST_CASE.format(name="A"),
                                       '<testcase name="B" status="run" result="skipped" classname="Suite">'
                                       '<skipped message="x.cpp:12&#x0A;folder links cannot be made here"/></testcase>'])},
             1, ["Suite.B: folder links cannot be made here", "1 passed, 1 failed, 1 skipped"]),
            ("a skipped case with an accepted reason",
             [passing],
             {"good_test": self.gtest([GTEST_CASE.format(name="A"),
                                       '<testcase name="B" status="run" result="skipped" classname="Suite">'
                                       '<skipped message="x.cpp:12&#x0A;ok-reason"/></testcase>'])},
             0, ["Suite.B: ok-reason", "1 passed, 0 failed, 1 skipped"]),
            ("a disabled test is a skip that needs a reason",
             [passing, ctest_case("win64.off_test", "disabled", "<system-out>Disabled</system-out>")],
             good, 1, ["win64.off_test", "not an accepted reason"]),
            ("nothing run at all is no success", [], {}, 1, ["0 passed, 0 failed"]),
        ]
        for what, cases, gtests, status, words in table:
            with self.subTest(what):
                code, output = self.run_summary(cases, gtests)
                self.assertEqual(status, code, output)
                for word in words:
                    self.assertIn(word, output)
                self.assertRegex(output.strip().splitlines()[-1], r"^\d+ passed, \d+ failed(, \d+ skipped)?$")

    def test_missing_report_is_a_failure(self):
        done = subprocess.run([sys.executable, SUMMARY, "/nonexistent/ctest.xml"], capture_output=True, text=True)
        self.assertEqual(1, done.returncode)
        self.assertIn("0 passed, 1 failed", done.stdout)


if __name__ == "__main__":
    unittest.main()
