"""Holds one fleet for one run of ansible-playbook, on the controller.

The lock file names the ansible-playbook process that holds the fleet.  A
run whose holder is no longer running (ended, or killed with SIGKILL) holds
nothing, so no lock is ever left to clear by hand.  flock() guards only the
moment of reading and writing the file, so two runs started together cannot
both take it.

This runs in Ansible's worker, a child of ansible-playbook: the run is the
worker's parent process.
"""

import datetime
import fcntl
import json
import os
import pwd
import stat
import time

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase

# A holder's record is one short JSON line; more than this is not one.
MAX_RECORD = 4096


def proc_field(pid, index):
    """Field INDEX (from 1) of /proc/PID/stat, or None for no such process."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None
    # The command name, in parentheses, may hold blanks: count after it.
    return text[text.rindex(")") + 2:].split()[index - 3]


def boot_id():
    with open("/proc/sys/kernel/random/boot_id", encoding="ascii") as f:
        return f.read().strip()


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return "?"
    words = [w.decode("utf-8", "backslashreplace") for w in words if w]
    # The interpreter that runs ansible-playbook says nothing of the run.
    if words and os.path.basename(words[0]).startswith("python"):
        words = words[1:]
    if words:
        words[0] = os.path.basename(words[0])
    return " ".join(words)


def this_run():
    """The record of the run this worker belongs to."""
    pid = os.getppid()
    return {
        "pid": pid,
        "start": proc_field(pid, 22),
        "boot": boot_id(),
        "user": pwd.getpwuid(os.getuid()).pw_name,
        "command": command_of(pid),
        "since": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    }


def running(holder):
    """Whether the run a record names is still running."""
    try:
        return holder["boot"] == boot_id() and proc_field(int(holder["pid"]), 22) == holder["start"]
    except (KeyError, TypeError, ValueError):
        return False


def trusted_folder(path):
    """The folder of the lock, opened, when only root or the caller can change it."""
    os.makedirs(path, mode=0o700, exist_ok=True)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    info = os.fstat(fd)
    others_write = info.st_mode & 0o022 and not info.st_mode & stat.S_ISVTX
    if info.st_uid not in (0, os.getuid()) or others_write:
        os.close(fd)
        raise AnsibleActionFail(f"cannot trust {path}: another account can change it")
    return fd


def open_lock(path):
    folder_fd = trusted_folder(os.path.dirname(path) or ".")
    try:
        fd = os.open(os.path.basename(path), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600, dir_fd=folder_fd)
    finally:
        os.close(folder_fd)
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode) or info.st_uid != os.getuid():
        os.close(fd)
        raise AnsibleActionFail(f"cannot trust {path}: it is not a file of this account's")
    return fd


def read_holder(fd):
    os.lseek(fd, 0, os.SEEK_SET)
    text = os.read(fd, MAX_RECORD)
    try:
        holder = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return holder if isinstance(holder, dict) else None


def write_holder(fd, record, path):
    data = (json.dumps(record) + "\n").encode("utf-8")
    os.ftruncate(fd, 0)
    if os.pwrite(fd, data, 0) != len(data):
        raise AnsibleActionFail(f"cannot write {path}: short write")
    os.fsync(fd)


def try_take(path, me):
    """None once this run holds the fleet, or the record of the run that does."""
    fd = open_lock(path)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        holder = read_holder(fd)
        if holder and running(holder):
            same = holder["pid"] == me["pid"] and holder["start"] == me["start"]
            return None if same else holder
        write_holder(fd, me, path)
        return None
    finally:
        os.close(fd)


def held_line(holder, path):
    return (
        f"the fleet is held by another run: {holder.get('command', '?')} "
        f"(pid {holder.get('pid')}, user {holder.get('user', '?')}, since {holder.get('since', '?')}); "
        f"run again once it ends ({path})"
    )


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("path", "wait"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        path = os.path.expanduser(self._task.args.get("path", ""))
        if not path:
            raise AnsibleActionFail("path is required: the lock file on the controller")
        deadline = time.monotonic() + float(self._task.args.get("wait", 0))
        me = this_run()
        try:
            holder = try_take(path, me)
            while holder is not None and time.monotonic() < deadline:
                time.sleep(1)
                holder = try_take(path, me)
        except OSError as error:
            raise AnsibleActionFail(f"cannot lock {path}: {error.strerror}") from error
        if holder is not None:
            raise AnsibleActionFail(held_line(holder, path))
        result.update(changed=False, path=path, holder=me)
        return result
