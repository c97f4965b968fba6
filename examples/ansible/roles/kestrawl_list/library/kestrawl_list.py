#!/usr/bin/python
"""Puts a Kestrawl list in place on a server with kestrawl-check --install."""

import base64
import binascii
import hashlib
import json
import os
import pwd
import shlex
import signal
import stat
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
  - It tells a restart as owed (I(restart)) until the server has been started
    with the table of entries I(dest) holds, as the record I(dest).started
    says; the record is written with I(started), after a restart. A server
    with no record, or whose I(dest) was changed by other means since, owes a
    restart, since what it runs is not known.
  - Run it as the account that owns the folder of I(dest) (C(become_user)).
  - In check mode it runs the install with C(--dry-run), which makes every check
    the install makes and writes nothing.
  - In diff mode it returns the entries of the old and the new list, one a line,
    for a server whose list changes, and a line for a restart owed.
options:
  content:
    description:
      - The list's bytes, base64-encoded, so that every byte arrives as it is.
        Read a list on the controller with C(ansible.builtin.slurp).
      - Exactly one of I(content) and I(src) is given, unless I(started) is.
    type: str
  sha256:
    description:
      - The SHA-256 of the bytes of I(content), as the check of the list
        returned it; other bytes are refused before the checker runs.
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
      - Fails on a list with a warning, unless I(force) is given.
    type: bool
    default: false
  strict:
    description: Count every note as a warning (the checker's C(--strict)).
    type: bool
    default: false
  force:
    description:
      - Install a list that has warnings (the checker's C(--force)), as a
        roll-back to a I(dest).previous with a warning needs.
    type: bool
    default: false
  max_removed:
    description:
      - Refuse an install that removes more than this many entries (the
        checker's C(--max-removed)); not passed when not set.
    type: int
  started:
    description:
      - Record that the server was just started with this table, the I(table)
        an install returned, or C(dest) for the table I(dest) holds now.
        Nothing is checked or installed. Empty, nothing is recorded.
    type: str
  restart_command:
    description:
      - With I(started), first restart the server with this command, run as
        C(ansible.builtin.command) runs it (its words split as a shell splits
        them, no shell), and record the table only once it has succeeded.
      - Run the module as root for it (C(become)), with I(account).
    type: str
  account:
    description:
      - The account that owns the folder of I(dest), which writes the record
        when the module runs as root.
    type: str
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
    I(dest) was replaced, or with I(started) the record was; in check mode,
    it would be.
  returned: always
  type: bool
restart:
  description: >-
    A restart is owed: the server has not been started with the table of
    entries I(dest) holds (in check mode: would hold). False after a change
    of comments, blank lines, letter case, order or repeats alone.
  returned: unless check_only
  type: bool
table:
  description: >-
    The SHA-256 of the table of entries of the new list (its entries, letter
    case folded, sorted, each once), as I(started) takes it.
  returned: when the checker read the list
  type: str
started_table:
  description: The table the server was last started with, from I(dest).started; null with no record.
  returned: unless check_only
  type: str
sha256:
  description: The SHA-256 of the list's bytes.
  returned: with check_only
  type: str
result:
  description: >-
    The checker's verdict: installed, unchanged, would install, refused,
    failed; checked for I(check_only); recorded for I(started).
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
# Beside DEST: the table the server was last started with, one SHA-256 a line.
STARTED_SUFFIX = ".started"
# The checker's own cap on a list; DEST is read no further for its digest.
MAX_LIST = 16 * 1024 * 1024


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


def signal_line(returncode):
    number = -returncode
    try:
        name = signal.Signals(number).name
    except ValueError:
        name = "an unknown signal"
    return f"kestrawl-check was killed by signal {number} ({name})"


def one_line(done, report):
    """The line that says why the checker failed."""
    said = done.stderr.decode("utf-8", "backslashreplace").strip()
    if done.returncode < 0:
        return signal_line(done.returncode) + (f" after saying: {said}" if said else "")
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


def table_of(report):
    """The table the plugin stores, as one digest: its entries with letter
    case folded (A to Z, as the plugin folds it), each once, in order."""
    entries = sorted({item["entry"].lower() for item in report.get("listed", [])})
    return hashlib.sha256("".join(e + "\n" for e in entries).encode("utf-8")).hexdigest()


def list_source(params):
    """The arguments that name the new list, and the bytes for standard input."""
    if params["src"] is not None:
        return ["--", params["src"]], None
    try:
        data = base64.b64decode(params["content"], validate=True)
    except (binascii.Error, ValueError) as error:
        raise ValueError(f"content is not base64: {error}") from error
    digest = hashlib.sha256(data).hexdigest()
    if params["sha256"] is not None and params["sha256"].lower() != digest:
        raise ValueError(f"the list given is not the list checked: its SHA-256 is {digest}, not {params['sha256']}")
    return ["--stdin-filename", params["name"], "--", "-"], data


def list_file(dest):
    if os.path.isdir(dest):
        return os.path.join(dest, LIST_NAME)
    return dest


def file_digest(path):
    """The SHA-256 of a regular file's bytes, or None where it cannot be read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return hashlib.sha256(f.read(MAX_LIST + 1)).hexdigest()


def trusted_folder(path):
    """The folder of PATH, opened, when only root or this account can change it."""
    folder = os.path.dirname(path) or "."
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    info = os.fstat(fd)
    others_write = info.st_mode & 0o022 and not info.st_mode & stat.S_ISVTX
    if info.st_uid not in (0, os.geteuid()) or others_write:
        os.close(fd)
        raise OSError(0, f"cannot trust {folder}: another account can change it")
    return fd


def read_started(path):
    """The table DEST's record says the server was started with, or None."""
    try:
        fd = os.open(path + STARTED_SUFFIX, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        words = f.read(256).split()
    # Anything but one digest is no record, and so a restart owed.
    if len(words) != 1 or len(words[0]) != 64:
        return None
    return words[0].decode("ascii", "replace").lower()


def write_started(path, table):
    """Replaces DEST's record in one step, flushed, by a file of its own."""
    folder_fd = trusted_folder(path)
    name = os.path.basename(path) + STARTED_SUFFIX
    temp = f".{name}.{os.getpid()}"
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644, dir_fd=folder_fd)
        try:
            data = (table + "\n").encode("ascii")
            if os.write(fd, data) != len(data):
                raise OSError(0, "short write")
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, name, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
        os.fsync(folder_fd)
    except OSError:
        try:
            os.unlink(temp, dir_fd=folder_fd)
        except OSError:
            pass
        raise
    finally:
        os.close(folder_fd)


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
    """Checks the list alone: a warning fails the task, unless forced."""
    params = module.params
    cmd = argv + ["--json"] + (["--strict"] if params["strict"] else []) + source
    done, error = run_checker(cmd, data)
    if error:
        module.fail_json(msg=error, cmd=cmd, cannot_run=True)
    report = report_of(done)
    found = findings(report) if report is not None else []
    if found and not params["force"]:
        more = f" (and {len(found) - 1} more warnings)" if len(found) > 1 else ""
        module.fail_json(msg=found[0] + more, findings=found, cmd=cmd, result="refused")
    if done.returncode not in ((0, 1) if found else (0,)) or report is None or "listed" not in report:
        module.fail_json(msg=one_line(done, report), cmd=cmd)
    module.exit_json(
        changed=False,
        result="checked",
        entries=report.get("entries", 0),
        findings=found,
        table=table_of(report),
        sha256=hashlib.sha256(data).hexdigest() if data is not None else file_digest(source[-1]),
        cmd=cmd,
    )


def diff_of(before, after, path, why, owed):
    """The entries of DEST and of the new list, as read before the install,
    and a line for a restart owed."""
    diff = {}
    if after is not None:
        diff = {
            "before": entries_text(before) if before is not None else "",
            "after": entries_text(after),
            "before_header": path if before is not None or why is None else f"{path} (not read: {why})",
            "after_header": after["file"],
        }
    if owed:
        diff["prepared"] = owed + "\n"
    return diff


def owed_line(path, started, before, table):
    """Why the server must restart, or None when it runs the table of DEST."""
    if started is None:
        return f"restart owed: {path}{STARTED_SUFFIX} records no table the server was started with"
    if table is None:
        return f"restart owed: the table of the new list for {path} is not known"
    was = table_of(before) if before is not None else None
    if was != started:
        held = f"held table {was[:12]}" if was is not None else "could not be read"
        return (
            f"restart owed: {path} {held} before this run, which is not the table {started[:12]} "
            "the server was last started with"
        )
    if table != started:
        return f"restart owed: the server was last started with table {started[:12]}, {path} now holds {table[:12]}"
    return None


def what_dest_holds(path, before_digest, new_digest):
    now = file_digest(path)
    if now is None:
        return f"{path} cannot be read"
    if now == new_digest:
        return f"{path} holds the new list"
    if now == before_digest:
        return f"{path} is unchanged"
    return f"{path} holds neither the old list nor the new one"


def install_cmd(params, argv, source, check_mode):
    options = ["--install", "--json"]
    options += ["--dry-run"] if check_mode else []
    options += ["--strict"] if params["strict"] else []
    options += ["--force"] if params["force"] else []
    if params["max_removed"] is not None:
        options += ["--max-removed", str(params["max_removed"])]
    return argv + options + source + [params["dest"]]


def install(module, source, data, argv):
    """Installs the list, or with check mode makes every check of the install."""
    params = module.params
    path = list_file(params["dest"])
    before_digest = file_digest(path)
    new_digest = hashlib.sha256(data).hexdigest() if data is not None else file_digest(source[-1])
    # Both lists are read before the install: what the server may run now, and
    # what it will hold.
    after, _ = read_list(argv, source, data)
    before, why = read_list(argv, ["--", path], None) if os.path.lexists(path) else (None, None)
    started = read_started(path)
    cmd = install_cmd(params, argv, source, module.check_mode)
    done, error = run_checker(cmd, data)
    if error:
        module.fail_json(msg=error, cmd=cmd)
    report = report_of(done)
    if done.returncode < 0:
        module.fail_json(msg=one_line(done, report) + "; " + what_dest_holds(path, before_digest, new_digest), cmd=cmd)
    if report is None:
        module.fail_json(msg=one_line(done, report), cmd=cmd)
    changed = report.get("result") == "would install" if module.check_mode else bool(report.get("changed"))
    table = table_of(after) if after is not None else None
    owed = owed_line(path, started, before, table)
    result = {
        "changed": changed,
        "restart": owed is not None,
        "table": table,
        "started_table": started,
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
    if module._diff:
        diff = diff_of(before, after, path, why, owed) if changed else diff_of(None, None, path, None, owed)
        if diff:
            result["diff"] = diff
    module.exit_json(**result)


def run_restart(command):
    """Runs the restart command; the line that says why it failed, or None."""
    try:
        done = subprocess.run(shlex.split(command), stdin=subprocess.DEVNULL, capture_output=True, check=False)
    except ValueError as error:
        return f"cannot read the restart command {command}: {error}"
    except OSError as error:
        return f"cannot run the restart command {command}: {error.strerror}"
    if done.returncode == 0:
        return None
    said = (done.stderr or done.stdout).decode("utf-8", "backslashreplace").strip()
    how = f"was killed by signal {-done.returncode}" if done.returncode < 0 else f"exited {done.returncode}"
    return f"the restart command {command} {how}" + (f": {said}" if said else "")


def as_account(account, job):
    """Runs JOB as ACCOUNT: run as root, in a child that has given up root's
    rights first, so that root writes nothing in a folder another account
    can change.  The line that says why it failed, or None."""
    if account is None or os.geteuid() != 0:
        return job()
    try:
        entry = pwd.getpwnam(account)
    except KeyError:
        return f"the account {account} does not exist"
    if entry.pw_uid == 0:
        return job()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        code = 1
        try:
            os.setgroups(os.getgrouplist(account, entry.pw_gid))
            os.setgid(entry.pw_gid)
            os.setuid(entry.pw_uid)
            said = job()
            code = 0 if said is None else 1
            os.write(write_end, (said or "").encode("utf-8", "backslashreplace"))
        except BaseException as error:  # a forked child never returns into the module
            os.write(write_end, str(error).encode("utf-8", "backslashreplace"))
        os._exit(code)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        said = f.read(4096).decode("utf-8", "replace")
    _, status = os.waitpid(pid, 0)
    return None if status == 0 else said or f"writing as {account} failed"


def write_started_line(path, table):
    try:
        write_started(path, table)
    except OSError as error:
        return f"cannot record {path}{STARTED_SUFFIX}: {error.strerror}"
    return None


def restart_and_record(module):
    """Restarts the server, then records the table it was started with."""
    params = module.params
    path = list_file(params["dest"])
    table = params["started"].lower()
    if table and (len(table) != 64 or any(c not in "0123456789abcdef" for c in table)):
        module.fail_json(msg=f"started is not a table's SHA-256: {params['started']}")
    if module.check_mode:
        module.exit_json(changed=True, result="would restart", table=table or None, dest=path)
    failed = run_restart(params["restart_command"])
    if failed:
        module.fail_json(msg=failed, result="failed", dest=path)
    # A table not known is not recorded: the restart stays owed.
    failed = as_account(params["account"], lambda: write_started_line(path, table)) if table else None
    if failed:
        module.fail_json(msg=f"the server restarted, but {failed}", changed=True, result="restarted", dest=path)
    module.exit_json(changed=True, result="restarted", table=table or None, dest=path)


def record_started(module, argv):
    """Records the table the server was just started with."""
    params = module.params
    if params["restart_command"] is not None:
        restart_and_record(module)
    path = list_file(params["dest"])
    table = params["started"].lower()
    if table == "dest":
        report, why = read_list(argv, ["--", path], None)
        if report is None:
            module.fail_json(msg=f"cannot read {path}: {why}")
        table = table_of(report)
    elif len(table) != 64 or any(c not in "0123456789abcdef" for c in table):
        module.fail_json(msg=f"started is neither a table's SHA-256 nor dest: {params['started']}")
    changed = read_started(path) != table
    failed = as_account(params["account"], lambda: write_started_line(path, table)) if changed and not module.check_mode else None
    if failed:
        module.fail_json(msg=failed)
    module.exit_json(changed=changed, result="recorded", table=table, dest=path)


def main():
    module = AnsibleModule(
        argument_spec={
            "content": {"type": "str"},
            "sha256": {"type": "str"},
            "src": {"type": "path"},
            "name": {"type": "str", "default": LIST_NAME},
            "dest": {"type": "path"},
            "checker": {"type": "path", "default": "kestrawl-check"},
            "check_only": {"type": "bool", "default": False},
            "strict": {"type": "bool", "default": False},
            "force": {"type": "bool", "default": False},
            "max_removed": {"type": "int"},
            "started": {"type": "str"},
            "restart_command": {"type": "str"},
            "account": {"type": "str"},
        },
        mutually_exclusive=[("content", "src"), ("started", "content"), ("started", "src")],
        required_if=[("check_only", False, ["dest"])],
        required_by={"restart_command": "started"},
        supports_check_mode=True,
    )
    argv = [module.params["checker"]]
    if module.params["started"] is not None:
        record_started(module, argv)
    if module.params["content"] is None and module.params["src"] is None:
        module.fail_json(msg="one of the following is required: content, src")
    try:
        source, data = list_source(module.params)
    except ValueError as error:
        module.fail_json(msg=str(error))
    if module.params["check_only"]:
        check(module, source, data, argv)
    install(module, source, data, argv)


if __name__ == "__main__":
    main()
