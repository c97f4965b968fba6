#!/usr/bin/env python3
"""Holds kestrawl-check's --json to its text: for one list file, the check and
the install's dry run are run both ways, the JSON is read by Python's strict
parser, and every count and text must equal what the text shows.

    python3 json_agrees.py CHECKER FILE DEST
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(args):
    done = subprocess.run(args, capture_output=True, check=False)
    return done.returncode, done.stdout, done.stderr


def strict_json(raw):
    """The one JSON object of raw, read as RFC 8259 UTF-8 and nothing else."""
    text = raw.decode("utf-8")  # strict: a byte that is not UTF-8 fails
    if not text.endswith("}\n") or "\n" in text[:-1]:
        raise ValueError("not one JSON object on one line: %r" % text[:200])

    def no_constant(name):
        raise ValueError("not JSON: " + name)

    value = json.loads(text, parse_constant=no_constant)
    if not isinstance(value, dict):
        raise ValueError("not an object")
    return value


def shown_path(path):
    """A name as it starts the checker's lines: as given when it is all
    printable ASCII, else escaped."""
    if all(0x20 <= b < 0x7F for b in os.fsencode(path)):
        return path
    return escaped(path)


def escaped(path):
    """A name as the JSON and the quoted names in lines hold it."""
    raw = os.fsencode(path)
    out = ""
    for b in raw:
        if b in (0x22, 0x5C):
            out += "\\" + chr(b)
        elif b == 0x0D:
            out += "\\r"
        elif b == 0x09:
            out += "\\t"
        elif b < 0x20 or b >= 0x7F:
            out += "\\x%02X" % b
        else:
            out += chr(b)
    return out


def lines(raw):
    return raw.decode("ascii").splitlines()


def unquote(quoted):
    assert quoted[0] == '"' and quoted[-1] == '"', quoted
    return quoted[1:-1]


def findings(text_lines, shown, kind):
    found = []
    pattern = re.compile(re.escape(shown) + r":(\d+): " + kind + r": (.*)$")
    for line in text_lines:
        match = pattern.match(line)
        if match:
            found.append({"line": int(match.group(1)), "text": match.group(2)})
    return found


def help_codes(checker):
    """The codes --help lists, each with whether it is a note's."""
    _, out, _ = run([checker, "--help"])
    text = out.decode("ascii")
    section = text[text.index("Findings, each with the code") :].split("\n\n")[0]
    codes = {}
    for line in section.splitlines()[1:]:
        match = re.match(r"  ([a-z0-9-]+) +(note: )?", line)
        assert match, line
        codes[match.group(1)] = bool(match.group(2))
    return codes


def without_codes(found, codes, notes):
    """The findings of the JSON without their codes, each code one that --help
    lists for a finding of that kind."""
    for f in found:
        assert codes.get(f["code"]) is notes, (f, notes)
    return [{"line": f["line"], "text": f["text"]} for f in found]


def check_agrees(checker, path, ids):
    status, out, err = run([checker, path, "--id"] + ids)
    jstatus, jout, jerr = run([checker, "--json", path, "--id"] + ids)
    got = strict_json(jout)
    assert jstatus == status, (jstatus, status)
    assert jerr == err, (jerr, err)
    text = lines(out)
    shown = text[0][: -len(": what the plugin loads")]
    assert shown == shown_path(path), (shown, path)
    assert got["file"] == escaped(path), (got["file"], path)
    codes = help_codes(checker)
    assert without_codes(got["warnings"], codes, False) == findings(
        text, shown, "warning"
    ), "warnings differ"
    assert without_codes(got["notes"], codes, True) == findings(
        text, shown, "note"
    ), "notes differ"
    listed = []
    for line in text:
        match = re.match(r'  line (\d+): entry (".*")( \(cut at 63 characters\))?$', line)
        if match:
            listed.append({"line": int(match.group(1)), "entry": unquote(match.group(2))})
    assert got["listed"] == listed, "listed entries differ"
    summary = [line for line in text if re.match(r"\d+ entr", line)]
    assert len(summary) == 1, summary
    counts = re.match(
        r"(\d+) entr(?:y|ies), (\d+) skipped, (\d+) unread; (\d+) warnings?, (\d+) notes?$",
        summary[0],
    )
    assert counts, summary[0]
    entries, skipped, unread, warnings, notes = map(int, counts.groups())
    assert got["entries"] == entries == len(listed)
    assert (got["skipped"], got["unread"]) == (skipped, unread)
    assert (len(got["warnings"]), len(got["notes"])) == (warnings, notes)
    verdicts = []
    for line in text[text.index(summary[0]) + 1 :]:
        match = re.match(r'(refused|allowed) (".*?")(?: by line (\d+))?$', line)
        assert match, line
        verdict = {"id": unquote(match.group(2)), "verdict": match.group(1)}
        if match.group(3):
            verdict["line"] = int(match.group(3))
        verdicts.append(verdict)
    assert got["ids"] == verdicts, (got["ids"], verdicts)


def install_agrees(checker, path, dest):
    args = ["--install", "--dry-run", "--force", path, dest]
    status, out, err = run([checker] + args)
    jstatus, jout, jerr = run([checker, "--json"] + args)
    got = strict_json(jout)
    assert jstatus == status == 0, (jstatus, status, err)
    assert jerr == err == b""
    text = lines(out)
    assert got["result"] == "would install" and got["changed"] is False
    # DEST does not exist: a new list is a change the plugin sees at a restart.
    assert got["restart"] is True
    warnings = findings(text, shown_path(path), "warning")
    codes = help_codes(checker)
    assert without_codes(got["warnings"], codes, False) == warnings, "install warnings differ"
    change = [line for line in text if line.startswith(shown_path(dest) + ": ")]
    assert len(change) == 1, text
    counts = re.match(r".*: (\d+) added, (\d+) removed; (\d+) entr", change[0])
    assert counts, change[0]
    added = [unquote(line[len("  added ") :]) for line in text if line.startswith("  added ")]
    removed = [unquote(line[len("  removed ") :]) for line in text if line.startswith("  removed ")]
    assert got["added"] == added and len(added) == int(counts.group(1))
    assert got["removed"] == removed and len(removed) == int(counts.group(2))
    assert got["entries"] == int(counts.group(3))
    more = re.search(r": (\d+) more warnings?;", out.decode("ascii"))
    assert got["warningCount"] == len(warnings) + (int(more.group(1)) if more else 0)


def unescaped(text):
    """The bytes an escaped text stands for."""
    out = bytearray()
    at = 0
    while at < len(text):
        if text[at] != "\\":
            out.append(ord(text[at]))
            at += 1
        elif text[at + 1] == "x":
            out.append(int(text[at + 2 : at + 4], 16))
            at += 4
        else:
            out.append({"r": 13, "t": 9}.get(text[at + 1], ord(text[at + 1])))
            at += 2
    return bytes(out)


def fixed_lines(got):
    """The lines of the mends, then those of what they change of the table."""
    return [
        "%s:%d: fixed: %s" % (got["file"], f["line"], f["text"]) for f in got["fixed"]
    ] + ["%s:%d: %s" % (got["file"], t["line"], t["text"]) for t in got["table"]]


def fix_agrees(checker, path):
    status, out, err = run([checker, "--fix", path])
    jstatus, jout, jerr = run([checker, "--json", "--fix", path])
    assert jstatus == status
    if status != 0:
        return
    got = strict_json(jout)
    assert unescaped(got["list"]) == out, "the mended list differs"
    shown = shown_path(path)
    assert [l.replace(shown, got["file"], 1) for l in lines(err)] == fixed_lines(got)
    # The mend in place works only in a folder the install trusts, as the
    # tests' own scratch folder is and /tmp is not.
    with tempfile.TemporaryDirectory(dir=os.environ.get("TEST_TMPDIR")) as folder:
        copies = [folder + "/text.txt", folder + "/json.txt"]
        for copy in copies:
            shutil.copyfile(path, copy)
        status, out, err = run([checker, "--fix", "--in-place", copies[0]])
        jstatus, jout, jerr = run([checker, "--json", "--fix", "--in-place", copies[1]])
        got = strict_json(jout)
        assert (jstatus, jerr, err) == (status, b"", b""), (jstatus, status, jerr, err)
        with open(copies[0], "rb") as text, open(copies[1], "rb") as json_copy:
            assert text.read() == json_copy.read()
        told = [l.replace("text.txt:", "json.txt:", 1) for l in lines(out)]
        assert told == fixed_lines(got), (told, got)
        assert got["result"] == ("installed" if told else "unchanged")
        assert got["changed"] is bool(told)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    checker, path, dest = sys.argv[1:]
    check_agrees(checker, path, ["76561198000000001", "abc", "\u00e9\x01\""])
    install_agrees(checker, path, dest)
    fix_agrees(checker, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
