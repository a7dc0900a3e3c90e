#!/usr/bin/env python3
"""Prints why each skipped test of a ctest run was skipped.

ctest marks a test that GoogleTest skipped as "Skipped" and says no more;
the reason is in the test's own output, which ctest keeps only in its JUnit
report (ctest --output-junit). One line per skipped test:

    skipped: NAME: REASON

    tools/skip_reasons.py REPORT.xml

Exit status 0, also when nothing was skipped; 2 when the report cannot be
read.
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(output):
    """The message of GTEST_SKIP() in a test's output, on one line."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                message.append(follow.strip())
            return " ".join(part for part in message if part) or "(no reason given)"
    # Not a GoogleTest skip: the last thing the test said.
    said = [line.strip() for line in lines if line.strip()]
    return said[-1] if said else "(no output)"


def main(argv):
    if len(argv) != 2:
        print("usage: tools/skip_reasons.py REPORT.xml", file=sys.stderr)
        return 64
    try:
        suite = ElementTree.parse(argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"skip_reasons: {argv[1]}: {error}", file=sys.stderr)
        return 2
    for case in suite.iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        # A parameterised test's name ends in "  # GetParam() = ...".
        name = case.get("name", "").split("  # ")[0]
        print(f"skipped: {name}: {reason_of(output)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
