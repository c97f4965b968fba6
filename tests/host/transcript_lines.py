#!/usr/bin/env python3
"""Reads plughost's --json transcript from standard input with Python's strict
parser and prints each event on a line of its own, for a test to compare:

    KIND key=VALUE key=VALUE ...

in the transcript's order, each VALUE as JSON writes it; a call's duration,
which no run repeats, as "N" once it is known to be a whole number of
microseconds.  Anything that is not one JSON object a line, each with an
"event" first and no key twice, fails with status 1.
"""
import json
import sys


def no_constant(name):
    raise ValueError("not JSON: " + name)


def unique_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError("a key given twice: %r" % keys)
    return dict(pairs)


def main():
    raw = sys.stdin.buffer.read()
    text = raw.decode("ascii")  # the transcript escapes every other byte
    if text and not text.endswith("\n"):
        raise ValueError("the transcript does not end with a newline")
    for number, line in enumerate(text.splitlines(), 1):
        event = json.loads(line, parse_constant=no_constant, object_pairs_hook=unique_keys)
        if not isinstance(event, dict) or not isinstance(event.get("event"), str):
            raise ValueError("line %d is not an event: %r" % (number, line))
        if list(event)[0] != "event":
            raise ValueError("line %d does not start with its kind: %r" % (number, line))
        if "microseconds" in event:
            if type(event["microseconds"]) is not int or event["microseconds"] < 0:
                raise ValueError("line %d has no duration: %r" % (number, line))
            event["microseconds"] = "N"
        members = " ".join(
            "%s=%s" % (key, json.dumps(value)) for key, value in event.items() if key != "event")
        print((event["event"] + " " + members).rstrip())


if __name__ == "__main__":
    try:
        main()
    except ValueError as error:
        print("transcript_lines: %s" % error, file=sys.stderr)
        sys.exit(1)
