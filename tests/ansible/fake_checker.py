"""A stand-in for kestrawl-check, for the module's tests.

It answers from a script, a JSON object that KESTRAWL_FAKE_SCRIPT names,
by the kind of call: "install", "dry-run", "check -" (a list on standard
input) or "check PATH".  Each answer is {"rc": N, "stdout": OBJECT or TEXT,
"stderr": TEXT}; an object is printed as JSON.  An answer with "write":
{"path": P, "data": BASE64} first writes those bytes to P, and one with
"signal": N then dies of that signal, as a checker killed in an install.  Each call is appended to the
file KESTRAWL_FAKE_LOG as one JSON line: its arguments, its kind and its
standard input in base64.  A call the script has no answer for exits 99.
"""
import base64
import json
import os
import sys


def kind_of(args):
    if "--install" in args:
        return "dry-run" if "--dry-run" in args else "install"
    return "check " + args[-1]


def main():
    args = sys.argv[1:]
    kind = kind_of(args)
    data = sys.stdin.buffer.read()
    with open(os.environ["KESTRAWL_FAKE_LOG"], "a", encoding="ascii") as log:
        call = {"args": args, "kind": kind, "stdin": base64.b64encode(data).decode("ascii")}
        log.write(json.dumps(call) + "\n")
    with open(os.environ["KESTRAWL_FAKE_SCRIPT"], encoding="utf-8") as f:
        answers = json.load(f)
    if kind not in answers:
        sys.stderr.write(f"fake kestrawl-check: no answer for {kind}\n")
        return 99
    answer = answers[kind]
    out = answer.get("stdout", "")
    sys.stdout.write(out if isinstance(out, str) else json.dumps(out) + "\n")
    sys.stderr.write(answer.get("stderr", ""))
    if "write" in answer:
        with open(answer["write"]["path"], "wb") as f:
            f.write(base64.b64decode(answer["write"]["data"]))
    if "signal" in answer:
        sys.stdout.flush()
        os.kill(os.getpid(), answer["signal"])
    return answer.get("rc", 0)


sys.exit(main())
