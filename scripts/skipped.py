"""The one line `make test` ends with: what its ctest runs skipped, and why.

    python3 scripts/skipped.py BUILD_TREE...

Reads the JUnit file each ctest run left in its tree (junit.xml); a tree
without one was not run.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree


# The text a GoogleTest skip gave, between its "Skipped" line and the
# "[  SKIPPED ]" one; or the line a script printed.
def reason(output):
    lines = output.splitlines()
    for at, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for text in lines[at + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                said.append(text.strip())
            return " ".join(said) or "no reason given"
    return lines[-1].strip() if lines else "no reason given"


def main():
    skipped = {}  # reason -> {test: [trees]}
    for tree in sys.argv[1:]:
        path = os.path.join(tree, "junit.xml")
        if not os.path.exists(path):
            continue
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            if case.find("skipped") is None:
                continue
            why = reason(case.findtext("system-out") or "")
            name = case.get("name").split("  #")[0]
            skipped.setdefault(why, {}).setdefault(name, []).append(os.path.basename(tree))
    if not skipped:
        print("Skipped: nothing.")
        return
    parts = []
    count = 0
    for why, tests in sorted(skipped.items()):
        count += len(tests)
        names = ", ".join(f"{name} ({' '.join(trees)})" for name, trees in sorted(tests.items()))
        parts.append(f"{why}: {names}")
    print(f"Skipped {count} test{'s' if count != 1 else ''}, because " + "; because ".join(parts))


main()
