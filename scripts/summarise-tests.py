#!/usr/bin/env python3
"""Adds up the results of the CTest runs and says what every skip was for.

Each test program counts its GoogleTest cases (from the XML it wrote beside the CTest report). A
program that failed without such a file, or whose cases all passed while the program itself failed,
counts as one failure; so does a program CTest could not find and a GoogleTest program that ran no
case. A program or case that skipped is listed with its reason, and the reason must be one of the
accepted ones (tests/accepted-skips.txt): any other skip fails the run.

Prints "N passed, N failed[, N skipped]" last and exits 1 when anything failed."""
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ACCEPTED_SKIPS = os.path.join(HERE, "..", "tests", "accepted-skips.txt")

def accepted_skips(path):
    """The accepted skip reasons: (pattern, why) per line 'pattern<TAB>why'; # starts a comment."""
    accepted = []
    if not os.path.exists(path):
        return accepted
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            pattern, _, why = line.partition("\t")
            accepted.append((re.compile(pattern.strip()), why.strip()))
    return accepted


def why_accepted(reason, accepted):
    for pattern, why in accepted:
        if pattern.search(reason):
            return why
    return None


def program_output(case):
    out = case.find("system-out")
    return out.text or "" if out is not None else ""


def skip_reason_of_program(case):
    """What a program that ended with the skip code said: its line 'skipped: ...'."""
    for line in program_output(case).splitlines():
        line = line.strip()
        if line.lower().startswith("skipped:"):
            return line[len("skipped:"):].strip()
    return "no reason given"


class Summary:
    def __init__(self, accepted):
        self.accepted = accepted
        self.passed = self.failed = 0
        self.skips = []  # (name, reason, why accepted or None)
        self.failures = []

    def fail(self, name, why):
        self.failed += 1
        self.failures.append(f"{name}: {why}")

    def skip(self, name, reason):
        self.skips.append((name, reason, why_accepted(reason, self.accepted)))

    def add_gtest_report(self, program, path, program_ok):
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as error:
            self.fail(program, f"its case report cannot be read ({error})")
            return
        cases = list(root.iter("testcase"))
        if not cases:
            self.fail(program, "the program ran no test case")
            return
        failed_before = self.failed
        for case in cases:
            name = f"{program}: {case.get('classname', '')}.{case.get('name', '')}"
            skipped = case.find("skipped")
            if case.find("failure") is not None or case.find("error") is not None:
                self.fail(name, "failed")
            elif case.get("result") == "skipped" or skipped is not None:
                message = (skipped.get("message") if skipped is not None else "") or ""
                self.skip(name, gtest_skip_message(message, skipped))
            else:
                self.passed += 1
        if not program_ok and self.failed == failed_before:
            self.fail(program, "the program failed although its cases passed")

    def add_ctest_report(self, report):
        if not os.path.exists(report):
            self.fail(report, "the test report is missing")
            return
        folder = os.path.dirname(report)
        for case in ET.parse(report).getroot().iter("testcase"):
            name = case.get("name", "")
            status = case.get("status", "")
            output = program_output(case)
            if status == "disabled":
                self.skip(name, "disabled in CTest")
                continue
            if status == "notrun":
                skipped = case.find("skipped")
                message = skipped.get("message", "") if skipped is not None else ""
                if message.startswith("SKIP_RETURN_CODE"):
                    self.skip(name, skip_reason_of_program(case))
                else:
                    self.fail(name, f"not run: {message or output.strip() or 'no reason given'}")
                continue
            program_ok = status not in ("fail", "failed") and case.find("failure") is None
            gtest_xml = os.path.join(folder, name.split(".", 1)[-1] + ".xml")
            if os.path.exists(gtest_xml):
                self.add_gtest_report(name, gtest_xml, program_ok)
            elif program_ok:
                self.passed += 1
            else:
                self.fail(name, "failed")

    def print(self):
        for failure in self.failures:
            print(f"FAILED {failure}")
        for name, reason, why in self.skips:
            if why is None:
                print(f"SKIPPED (not an accepted reason) {name}: {reason}")
            else:
                print(f"skipped {name}: {reason} [accepted: {why}]")
        refused = sum(1 for _, _, why in self.skips if why is None)
        if refused:
            print(f"{refused} skip(s) without an accepted reason (see tests/accepted-skips.txt) count as failed")
        line = f"{self.passed} passed, {self.failed + refused} failed"
        if self.skips:
            line += f", {len(self.skips)} skipped"
        print(line)
        return 1 if self.failed or refused or self.passed == 0 else 0


def gtest_skip_message(message, skipped):
    """GoogleTest writes 'path:line\\nreason' (or the reason as the element's text)."""
    text = message or (skipped.text if skipped is not None and skipped.text else "")
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    lines = [line for line in lines if not re.match(r"^.*:\d+$", line) and line != "Skipped"]
    return " ".join(lines) if lines else "no reason given"


def main(reports):
    summary = Summary(accepted_skips(os.environ.get("TARVIK_ACCEPTED_SKIPS", ACCEPTED_SKIPS)))
    for report in reports:
        summary.add_ctest_report(report)
    return summary.print()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
