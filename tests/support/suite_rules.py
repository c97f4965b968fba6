"""Holds every test of a build tree to the suite's rules: a time limit of its
own, and a label naming what it tests, as tests/CMakeLists.txt gives them.

    python3 suite_rules.py CTEST BUILD_DIR

Prints each test that breaks a rule, and exits 1 if any does.
"""
import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, timeout=60, check=True)
    broken = []
    for test in json.loads(shown.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("TIMEOUT"):
            broken.append(f"{test['name']}: no time limit (TIMEOUT)")
        if not properties.get("LABELS"):
            broken.append(f"{test['name']}: no label")
    for line in broken:
        print(line)
    return 1 if broken else 0


sys.exit(main())
