#!/usr/bin/python3
"""Puts a Kestrawl list in place on a server with kestrawl-check --install."""

import base64
import binascii
import json
import os
import subprocess

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: kestrawl_list
short_description: Check a Kestrawl list, or install it with kestrawl-check
description:
  - Feeds the list to C(kestrawl-check --install --json) on the server, which
    checks it again and replaces I(dest) in one step; it writes nothing when
    I(dest) already holds the list.
  - When the entries the plugin loads change, the old list is kept as
    I(dest).previous, the list to roll back to; a change of comments alone
    leaves I(dest).previous as it was.
  - Run it as the account that owns the folder of I(dest) (C(become_user)).
  - In check mode it runs the install with C(--dry-run), which makes every check
    the install makes and writes nothing.
  - In diff mode it returns the entries of the old and the new list, one a line,
    for a server whose list changes, and no diff for one whose list does not.
options:
  content:
    description:
      - The list's bytes, base64-encoded, so that every byte arrives as it is.
        Read a list on the controller with C(ansible.builtin.slurp).
      - Exactly one of I(content) and I(src) is given.
    type: str
  src:
    description: A list already on the server, such as I(dest).previous.
    type: path
  name:
    description: What the checker's lines call I(content).
    type: str
    default: guidblocklist.txt
  dest:
    description:
      - The list the server reads, or its folder. Not needed with
        I(check_only).
    type: path
  checker:
    description: The kestrawl-check program on the server.
    type: path
    default: kestrawl-check
  check_only:
    description:
      - Only check the list, as C(kestrawl-check) does; install nothing.
      - Fails on a list with a warning.
    type: bool
    default: false
"""

EXAMPLES = r"""
- name: Read the list on the controller
  ansible.builtin.slurp:
    src: guidblocklist.txt
  delegate_to: localhost
  run_once: true
  register: blocklist

- name: Install the list
  kestrawl_list:
    content: "{{ blocklist.content }}"
    name: guidblocklist.txt
    dest: /srv/game/guidblocklist.txt
    checker: /usr/local/bin/kestrawl-check
  become: true
  become_user: gamesrv
  register: installed
"""

RETURN = r"""
changed:
  description: >-
    I(dest) was replaced; in check mode, it would be.
  returned: always
  type: bool
restart:
  description: >-
    The plugin's table changed, so the server must restart to apply it; false
    when only comments, blank lines, letter case, order or repeats changed.
  returned: unless check_only
  type: bool
result:
  description: >-
    The checker's verdict: installed, unchanged, would install, refused,
    failed; checked for I(check_only).
  returned: always
  type: str
dest:
  description: The list file the checker installed, or would install.
  returned: unless check_only
  type: str
added:
  description: The entries the new list adds, letter case ignored.
  returned: unless check_only
  type: list
removed:
  description: The entries it removes.
  returned: unless check_only
  type: list
entries:
  description: The number of entries the plugin loads from the new list.
  returned: when the checker read the list
  type: int
previous_entries:
  description: The number it loaded from the list replaced.
  returned: unless check_only
  type: int
previous:
  description: Where the replaced list is kept, when it was kept.
  returned: when the old list was kept
  type: str
findings:
  description: >-
    The list's warnings, as the checker's plain lines
    (NAME:LINE: warning: ...).
  returned: when the checker read the list
  type: list
cmd:
  description: The checker's command line.
  returned: when the checker ran
  type: list
"""

# The list's name, and the file the checker installs in a folder given as DEST.
LIST_NAME = "guidblocklist.txt"


def run_checker(argv, data):
    """Runs the checker with DATA, bytes or None, on standard input.

    subprocess rather than AnsibleModule.run_command: run_command expands $ and
    ~ in arguments, leaves standard input open for an empty list, and fails
    with Python's text when the checker stops reading early."""
    try:
        done = subprocess.run(
            argv,
            input=data,
            stdin=None if data is not None else subprocess.DEVNULL,
            capture_output=True,
            check=False,
        )
    except OSError as error:
        return None, f"cannot run {argv[0]}: {error.strerror}"
    return done, None


def report_of(done):
    """The checker's JSON object, or None where its output is none."""
    try:
        report = json.loads(done.stdout.decode("ascii"))
    except (UnicodeDecodeError, ValueError):
        return None
    return report if isinstance(report, dict) else None


def one_line(done, report):
    """The line that says why the checker failed."""
    said = done.stderr.decode("utf-8", "backslashreplace").strip()
    if said:
        return said
    if report and report.get("error"):
        return "kestrawl-check: " + report["error"]
    return f"kestrawl-check exited {done.returncode} and said nothing"


def findings(report):
    """The warnings, as the checker's plain lines show them."""
    name = report.get("file", "")
    return [f"{name}:{w['line']}: warning: {w['text']}" for w in report.get("warnings", [])]


def entries_text(report):
    return "".join(item["entry"] + "\n" for item in report.get("listed", []))


def list_source(params):
    """The arguments that name the new list, and the bytes for standard input."""
    if params["src"] is not None:
        return ["--", params["src"]], None
    try:
        data = base64.b64decode(params["content"], validate=True)
    except (binascii.Error, ValueError) as error:
        raise ValueError(f"content is not base64: {error}") from error
    return ["--stdin-filename", params["name"], "--", "-"], data


def list_file(dest):
    if os.path.isdir(dest):
        return os.path.join(dest, LIST_NAME)
    return dest


def read_list(argv, source, data):
    """What the checker makes of a list, or None with the reason."""
    done, error = run_checker(argv + ["--json"] + source, data)
    if error:
        return None, error
    report = report_of(done)
    # Exit status 2 is a list not checked, whose JSON lists no entry.
    if done.returncode not in (0, 1) or report is None or "listed" not in report:
        return None, one_line(done, report)
    return report, None


def check(module, source, data, argv):
    """Checks the list alone: a warning fails the task."""
    cmd = argv + ["--json"] + source
    done, error = run_checker(cmd, data)
    if error:
        module.fail_json(msg=error, cmd=cmd)
    report = report_of(done)
    found = findings(report) if report is not None else []
    if found:
        more = f" (and {len(found) - 1} more warnings)" if len(found) > 1 else ""
        module.fail_json(msg=found[0] + more, findings=found, cmd=cmd, result="refused")
    if done.returncode != 0 or report is None:
        module.fail_json(msg=one_line(done, report), cmd=cmd)
    module.exit_json(changed=False, result="checked", entries=report.get("entries", 0), findings=[], cmd=cmd)


def diff_of(source, data, argv, dest):
    """The entries of DEST and of the new list, read before the install."""
    after, _ = read_list(argv, source, data)
    if after is None:
        return None
    path = list_file(dest)
    before, header = {"listed": []}, path
    if os.path.lexists(path):
        before, why = read_list(argv, ["--", path], None)
        if before is None:
            before, header = {"listed": []}, f"{path} (not read: {why})"
    return {
        "before": entries_text(before),
        "after": entries_text(after),
        "before_header": header,
        "after_header": after["file"],
    }


def install(module, source, data, argv):
    """Installs the list, or with check mode makes every check of the install."""
    params = module.params
    dry_run = ["--dry-run"] if module.check_mode else []
    cmd = argv + ["--install", "--json"] + dry_run + source + [params["dest"]]
    diff = diff_of(source, data, argv, params["dest"]) if module._diff else None
    done, error = run_checker(cmd, data)
    if error:
        module.fail_json(msg=error, cmd=cmd)
    report = report_of(done)
    if report is None:
        module.fail_json(msg=one_line(done, report), cmd=cmd)
    changed = report.get("result") == "would install" if module.check_mode else bool(report.get("changed"))
    # A checker without "restart" advises a restart on every change.
    result = {
        "changed": changed,
        "restart": bool(report.get("restart", changed)) if changed else False,
        "result": report.get("result", ""),
        "dest": report.get("dest", params["dest"]),
        "added": report.get("added", []),
        "removed": report.get("removed", []),
        "entries": report.get("entries", 0),
        "previous_entries": report.get("previousEntries", 0),
        "findings": findings(report),
        "cmd": cmd,
    }
    if "previous" in report:
        result["previous"] = report["previous"]
    if done.returncode != 0:
        module.fail_json(msg=one_line(done, report), **result)
    if changed and diff is not None:
        result["diff"] = diff
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec={
            "content": {"type": "str"},
            "src": {"type": "path"},
            "name": {"type": "str", "default": LIST_NAME},
            "dest": {"type": "path"},
            "checker": {"type": "path", "default": "kestrawl-check"},
            "check_only": {"type": "bool", "default": False},
        },
        mutually_exclusive=[("content", "src")],
        required_one_of=[("content", "src")],
        required_if=[("check_only", False, ["dest"])],
        supports_check_mode=True,
    )
    try:
        source, data = list_source(module.params)
    except ValueError as error:
        module.fail_json(msg=str(error))
    argv = [module.params["checker"]]
    if module.params["check_only"]:
        check(module, source, data, argv)
    install(module, source, data, argv)


if __name__ == "__main__":
    main()
