#!/usr/bin/env python3
"""Adds up the results of the CTest runs: each test program counts its GoogleTest cases (from the
XML it wrote beside the CTest report); a program that failed without such a file, or whose cases
all passed while the program itself failed, counts as one failure; a skipped program counts as one
skipped. Prints "N passed, N failed[, N skipped]" and exits 1 when anything failed."""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    root = ET.parse(path).getroot()
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(reports):
    passed = failed = skipped = 0
    for report in reports:
        if not os.path.exists(report):
            print(f"missing test report {report}")
            failed += 1
            continue
        folder = os.path.dirname(report)
        for case in ET.parse(report).getroot().iter("testcase"):
            name = case.get("name", "")
            status = case.get("status", "")
            program_ok = status not in ("fail", "failed") and case.find("failure") is None
            if status in ("notrun", "disabled", "skipped") or case.find("skipped") is not None:
                skipped += 1
                continue
            gtest_xml = os.path.join(folder, name.split(".", 1)[-1] + ".xml")
            if os.path.exists(gtest_xml):
                p, f, s = gtest_counts(gtest_xml)
                passed, failed, skipped = passed + p, failed + f, skipped + s
                if not program_ok and f == 0:
                    print(f"{name}: the program failed although its cases passed")
                    failed += 1
            elif program_ok:
                passed += 1
            else:
                failed += 1
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
