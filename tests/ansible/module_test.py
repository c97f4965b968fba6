"""The role's kestrawl_list module, run as Ansible runs it, against a fake checker.

    python3 module_test.py MODULE

Each case runs MODULE as a program with its arguments in a file, as Ansible
hands them over, under the Python that runs ansible-playbook, and reads the
JSON it prints.  The checker is fake_checker.py, which answers from a script
and logs each call, so the tests see the exact arguments and bytes the
module gives the checker, and what it makes of each answer.
"""
import base64
import hashlib
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# Set from the command line.
MODULE = MODULE_PYTHON = ""

DEST = "/srv/game/guidblocklist.txt"
WINDOWS_LIST = b"# caf\xe9, as old Notepad saves it\r\n76561198000000001\r\nSTEAM_0:1:12345\r\n"


def ansible_python():
    """The interpreter of ansible-playbook, which can import ansible."""
    playbook = shutil.which("ansible-playbook")
    if playbook is None:
        sys.exit("module_test: ansible-playbook is missing; sh scripts/setup.sh test installs it (ansible-core)")
    with open(playbook, "rb") as f:
        words = f.readline()[2:].decode().split()
    return shutil.which(words[1]) if os.path.basename(words[0]) == "env" else words[0]


def install_answer(result, changed, restart=None, rc=0, stderr="", **more):
    report = {
        "file": "fleet.txt",
        "result": result,
        "changed": changed,
        "dest": DEST,
        "added": more.pop("added", []),
        "removed": more.pop("removed", []),
        "entries": 2,
        "previousEntries": 1,
        "newFile": False,
        "warnings": more.pop("warnings", []),
        "warningCount": 0,
    }
    if restart is not None:
        report["restart"] = restart
    report.update(more)
    return {"rc": rc, "stdout": report, "stderr": stderr}


def table(*entries):
    """The digest the module gives a table: entries case-folded, sorted, each once."""
    folded = sorted({e.lower() for e in entries})
    return hashlib.sha256("".join(e + "\n" for e in folded).encode()).hexdigest()


def installs(calls):
    """The calls that install, or would: the reads of the lists left out."""
    return [c for c in calls if c["kind"] in ("install", "dry-run")]


def check_answer(name, entries, warnings=(), rc=0):
    listed = [{"line": n + 1, "entry": e} for n, e in enumerate(entries)]
    report = {"file": name, "warnings": list(warnings), "notes": [], "listed": listed, "entries": len(entries)}
    return {"rc": rc, "stdout": report}


def closed_to_others():
    """Why no other account can reach a path here, or "": a system unpacked
    into a private folder and entered with chroot has its top closed to
    others, as the C++ tests' support tells too."""
    for folder in ("/", "/usr", "/usr/bin", "/usr/lib"):
        if not os.stat(folder).st_mode & 0o001:
            return f"the system's folder '{folder}' is closed to other accounts"
    return ""


class ModuleCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrawl-module-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.log = os.path.join(self.dir, "calls.log")
        self.script = os.path.join(self.dir, "script.json")
        self.checker = os.path.join(self.dir, "kestrawl-check")
        with open(self.checker, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nexec "{sys.executable}" "{HERE}/fake_checker.py" "$@"\n')
        os.chmod(self.checker, 0o755)

    def run_module(self, answers, check_mode=False, diff=False, **args):
        """Runs the module; returns its result and the checker's calls."""
        with open(self.script, "w", encoding="utf-8") as f:
            json.dump(answers, f)
        open(self.log, "w", encoding="ascii").close()
        args.setdefault("checker", self.checker)
        args.update({"_ansible_check_mode": check_mode, "_ansible_diff": diff})
        args_file = os.path.join(self.dir, "args.json")
        with open(args_file, "w", encoding="utf-8") as f:
            json.dump({"ANSIBLE_MODULE_ARGS": args}, f)
        env = dict(os.environ, KESTRAWL_FAKE_LOG=self.log, KESTRAWL_FAKE_SCRIPT=self.script)
        # Nothing named kestrawl-check on the PATH: only the path given is run.
        env["PATH"] = "/usr/bin:/bin"
        # Its own standard input must never reach the checker.
        done = subprocess.run(
            [MODULE_PYTHON, MODULE, args_file],
            input=b"the module's own standard input",
            env=env,
            capture_output=True,
            check=False,
            cwd=self.dir,
        )
        try:
            result = json.loads(done.stdout)
        except ValueError:
            self.fail(f"the module printed no JSON: {done.stdout!r} {done.stderr!r}")
        with open(self.log, encoding="ascii") as f:
            calls = [json.loads(line) for line in f]
        return result, calls

    def make_server(self, data=b"the live list\n"):
        """A server's folder, holding DEST with DATA unless DATA is None; DEST."""
        dest = os.path.join(self.dir, "server", "guidblocklist.txt")
        os.mkdir(os.path.dirname(dest), 0o755)
        if data is not None:
            with open(dest, "wb") as f:
                f.write(data)
        return dest

    def recorded(self, dest):
        """What DEST.started holds, or None where there is none."""
        if not os.path.lexists(dest + ".started"):
            return None
        with open(dest + ".started", encoding="ascii") as f:
            return f.read()

    def install_with(self, answers, content=b"76561198000000001\n", **args):
        args.setdefault("dest", DEST)
        return self.run_module(answers, content=base64.b64encode(content).decode(), name="fleet.txt", **args)


class Transport(ModuleCase):
    def test_every_byte_reaches_the_checker_unchanged(self):
        for name, data in [
            ("Windows-1252 byte and CR LF", WINDOWS_LIST),
            ("an empty list", b""),
            ("a NUL, a lone CR, no last newline", b"1\x002\r3"),
            ("every byte value", bytes(range(256))),
        ]:
            with self.subTest(name):
                result, calls = self.install_with({"install": install_answer("installed", True, True)}, data)
                self.assertFalse(result.get("failed"), result)
                self.assertEqual([c["kind"] for c in installs(calls)], ["install"])
                self.assertEqual(base64.b64decode(installs(calls)[0]["stdin"]), data)
                # The list is read for its table with the same bytes.
                self.assertEqual([base64.b64decode(c["stdin"]) for c in calls if c["kind"] == "check -"], [data])

    def test_the_install_command_line(self):
        for dest in [DEST, "/srv/-game/"]:
            with self.subTest(dest):
                _, calls = self.install_with({"install": install_answer("unchanged", False, False)}, dest=dest)
                self.assertEqual(
                    installs(calls)[0]["args"],
                    ["--install", "--json", "--stdin-filename", "fleet.txt", "--", "-", dest],
                )

    def test_the_checkers_options_are_passed_when_set(self):
        base = ["--install", "--json"]
        tail = ["--stdin-filename", "fleet.txt", "--", "-", DEST]
        rows = [
            ({"strict": True}, base + ["--strict"] + tail),
            ({"force": True}, base + ["--force"] + tail),
            ({"max_removed": 0}, base + ["--max-removed", "0"] + tail),
            ({"max_removed": 25, "strict": True}, base + ["--strict", "--max-removed", "25"] + tail),
            ({}, base + tail),
        ]
        for options, argv in rows:
            with self.subTest(options):
                _, calls = self.install_with({"install": install_answer("unchanged", False, False)}, **options)
                self.assertEqual(installs(calls)[0]["args"], argv)
                # The reads for the table and the diff take no option of the install.
                for call in calls:
                    if call not in installs(calls):
                        self.assertFalse({"--strict", "--force", "--max-removed"} & set(call["args"]), call)

    def test_a_refusal_for_removing_too_many_fails_with_the_checkers_line(self):
        line = "kestrawl-check: refused: the list removes 40 entries, more than --max-removed 25"
        answer = install_answer("refused", False, False, 1, line + "\n", removed=[str(n) for n in range(40)])
        result, _ = self.install_with({"install": answer}, max_removed=25)
        self.assertTrue(result.get("failed"), result)
        self.assertEqual(result["msg"], line)
        self.assertFalse(result["changed"])

    def test_a_list_on_the_server_is_named_not_fed(self):
        src = DEST + ".previous"
        _, calls = self.run_module({"install": install_answer("installed", True, True)}, src=src, dest=DEST)
        self.assertEqual(installs(calls)[0]["args"], ["--install", "--json", "--", src, DEST])
        self.assertEqual(installs(calls)[0]["stdin"], "")

    def test_content_that_is_not_base64_is_refused(self):
        # The second would decode to other bytes were the letters outside
        # base64 skipped: a list given as it is, in place of its base64.
        for content in ["not base64!", "STEAM_0:1:12345\n"]:
            with self.subTest(content):
                result, calls = self.run_module({}, content=content, dest=DEST)
                self.assertTrue(result.get("failed"))
                self.assertIn("content is not base64", result["msg"])
                self.assertEqual(calls, [])

    def test_bytes_other_than_those_checked_are_refused(self):
        data = b"76561198000000001\n"
        answers = {"install": install_answer("installed", True, True)}
        rows = [
            ("the digest of the bytes", hashlib.sha256(data).hexdigest(), False),
            ("in capitals", hashlib.sha256(data).hexdigest().upper(), False),
            ("another list's digest", hashlib.sha256(data + b"2\n").hexdigest(), True),
        ]
        for name, digest, refused in rows:
            with self.subTest(name):
                result, calls = self.install_with(answers, data, sha256=digest)
                self.assertEqual(bool(result.get("failed")), refused, result)
                if refused:
                    self.assertIn("the list given is not the list checked", result["msg"])
                    self.assertEqual(calls, [])


class Results(ModuleCase):
    # (what the checker said, check mode, changed)
    ROWS = [
        ("a new table", install_answer("installed", True, True), False, True),
        ("a second run", install_answer("unchanged", False, False), False, False),
        ("comments only", install_answer("installed", True, False), False, True),
        ("a checker without restart", install_answer("installed", True), False, True),
        ("dry run of a new table", install_answer("would install", False, True), True, True),
        ("dry run, unchanged", install_answer("unchanged", False, False), True, False),
    ]

    def test_changed_follows_the_checker(self):
        for name, answer, check_mode, changed in self.ROWS:
            with self.subTest(name):
                kind = "dry-run" if check_mode else "install"
                result, calls = self.install_with({kind: answer}, check_mode=check_mode)
                self.assertFalse(result.get("failed"), result)
                self.assertEqual([c["kind"] for c in installs(calls)], [kind])
                self.assertEqual(result["changed"], changed)
                self.assertEqual(result["result"], answer["stdout"]["result"])
                self.assertNotIn("diff", result)

    def test_what_the_install_reports(self):
        answer = install_answer(
            "installed", True, True, added=["76561198000000077"], removed=["STEAM_0:1:12345"], previous=DEST + ".previous"
        )
        result, _ = self.install_with({"install": answer})
        self.assertEqual(result["added"], ["76561198000000077"])
        self.assertEqual(result["removed"], ["STEAM_0:1:12345"])
        self.assertEqual((result["entries"], result["previous_entries"]), (2, 1))
        self.assertEqual(result["previous"], DEST + ".previous")
        self.assertEqual(result["dest"], DEST)


class Failures(ModuleCase):
    REFUSED = "kestrawl-check: refused: 'fleet.txt' has 1 warning; '/srv/game/guidblocklist.txt' is unchanged"
    HALF = "kestrawl-check: '/srv/game/guidblocklist.txt' holds the new list, but keeping the old one failed"
    WARNING = {"line": 2, "text": 'has "#" after the ID'}

    def test_a_failed_install_fails_with_the_checkers_line(self):
        rows = [
            ("refused", install_answer("refused", False, False, 1, self.REFUSED + "\n", warnings=[self.WARNING]),
             self.REFUSED, False),
            ("untrusted folder", install_answer("failed", False, False, 2, "kestrawl-check: cannot trust '/srv'\n"),
             "kestrawl-check: cannot trust '/srv'", False),
            ("the line only in the JSON", install_answer("failed", False, False, 2, error="lock held"),
             "kestrawl-check: lock held", False),
            ("replaced, then a later step failed", install_answer("failed", True, True, 3, self.HALF + "\n"),
             self.HALF, True),
        ]
        for name, answer, msg, changed in rows:
            with self.subTest(name):
                result, _ = self.install_with({"install": answer})
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], msg)
                self.assertEqual(result["changed"], changed)

    def test_a_refusal_shows_the_warnings(self):
        answer = install_answer("refused", False, False, 1, self.REFUSED + "\n", warnings=[self.WARNING])
        result, _ = self.install_with({"install": answer})
        self.assertEqual(result["findings"], ['fleet.txt:2: warning: has "#" after the ID'])

    def test_no_json_and_no_line(self):
        rows = [
            ("a crash", {"rc": 139, "stdout": ""}, "kestrawl-check exited 139 and said nothing"),
            ("text in place of JSON", {"rc": 2, "stdout": "usage\n", "stderr": "kestrawl-check: bad option\n"},
             "kestrawl-check: bad option"),
            ("JSON that is not an object", {"rc": 2, "stdout": [], "stderr": "kestrawl-check: odd\n"},
             "kestrawl-check: odd"),
        ]
        for name, answer, msg in rows:
            with self.subTest(name):
                result, _ = self.install_with({"install": answer})
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], msg)

    def test_a_missing_checker(self):
        result, _ = self.install_with({}, checker=os.path.join(self.dir, "nowhere", "kestrawl-check"))
        self.assertTrue(result.get("failed"), result)
        self.assertRegex(result["msg"], r"^cannot run .*nowhere/kestrawl-check: No such file")


class CheckOnly(ModuleCase):
    def run_check(self, answer, content=WINDOWS_LIST):
        return self.run_module(
            {"check -": answer}, content=base64.b64encode(content).decode(), name="fleet.txt", check_only=True
        )

    def test_a_clean_list_passes_and_nothing_is_installed(self):
        result, calls = self.run_check(check_answer("fleet.txt", ["76561198000000001", "STEAM_0:1:12345"]))
        self.assertFalse(result.get("failed"), result)
        self.assertFalse(result["changed"])
        self.assertEqual(result["entries"], 2)
        self.assertEqual([c["args"] for c in calls], [["--json", "--stdin-filename", "fleet.txt", "--", "-"]])
        self.assertEqual(base64.b64decode(calls[0]["stdin"]), WINDOWS_LIST)

    def test_warnings_fail_with_the_first_and_list_them_all(self):
        warnings = [{"line": 2, "text": 'has "#" after the ID'}, {"line": 5, "text": "repeats the entry of line 2"}]
        rows = [
            (warnings[:1], 'fleet.txt:2: warning: has "#" after the ID'),
            (warnings, 'fleet.txt:2: warning: has "#" after the ID (and 1 more warnings)'),
        ]
        for found, msg in rows:
            with self.subTest(len(found)):
                result, calls = self.run_check(check_answer("fleet.txt", ["1"], found, rc=1))
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], msg)
                self.assertEqual(len(result["findings"]), len(found))
                self.assertEqual([c["kind"] for c in calls], ["check -"])

    def test_force_reports_the_warnings_and_passes(self):
        warnings = [{"line": 2, "text": 'has "#" after the ID'}]
        result, calls = self.run_module(
            {"check -": check_answer("fleet.txt", ["1"], warnings, rc=1)},
            content=base64.b64encode(WINDOWS_LIST).decode(), name="fleet.txt", check_only=True, force=True,
        )
        self.assertFalse(result.get("failed"), result)
        self.assertEqual(result["findings"], ['fleet.txt:2: warning: has "#" after the ID'])
        self.assertEqual(result["sha256"], hashlib.sha256(WINDOWS_LIST).hexdigest())
        self.assertEqual(result["table"], table("1"))
        self.assertNotIn("--force", calls[0]["args"])

    def test_strict_is_passed_to_the_check(self):
        _, calls = self.run_module({"check -": check_answer("fleet.txt", ["1"])}, content="", check_only=True, strict=True)
        self.assertEqual(calls[0]["args"], ["--json", "--strict", "--stdin-filename", "guidblocklist.txt", "--", "-"])

    def test_a_checker_that_cannot_run_says_so(self):
        # The role then checks on another server.
        result, _ = self.run_module({}, content="", check_only=True, checker=os.path.join(self.dir, "none"))
        self.assertTrue(result.get("failed"), result)
        self.assertTrue(result.get("cannot_run"), result)

    def test_a_check_that_cannot_be_made(self):
        line = "kestrawl-check: cannot check '-': it holds more than 16 MiB"
        # The checker prints its JSON, with no entry and the error, also for
        # a list it could not check.
        unchecked = dict(check_answer("fleet.txt", []), rc=2, stderr=line + "\n")
        unchecked["stdout"]["error"] = line[len("kestrawl-check: "):]
        rows = [
            ("no JSON", {"rc": 2, "stdout": "", "stderr": line + "\n"}, line),
            ("JSON with the error", unchecked, line),
            ("the error only in the JSON", dict(unchecked, stderr=""), line),
            ("nothing at all, and exit status 0", {"rc": 0, "stdout": ""}, "kestrawl-check exited 0 and said nothing"),
        ]
        for name, answer, msg in rows:
            with self.subTest(name):
                result, _ = self.run_check(answer)
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], msg)


class Diff(ModuleCase):
    def setUp(self):
        super().setUp()
        self.dest = self.make_server(b"76561198000000001\nSTEAM_0:1:12345\n")
        self.answers = {
            "check -": check_answer("fleet.txt", ["76561198000000001", "76561198000000077"]),
            "check " + self.dest: check_answer(self.dest, ["76561198000000001", "STEAM_0:1:12345"]),
        }
        # The server was started with the live list.
        with open(self.dest + ".started", "w", encoding="ascii") as f:
            f.write(table("76561198000000001", "STEAM_0:1:12345") + "\n")
        self.owed = (
            f"restart owed: the server was last started with table {table('76561198000000001', 'STEAM_0:1:12345')[:12]}, "
            f"{self.dest} now holds {table('76561198000000001', '76561198000000077')[:12]}\n"
        )

    def test_a_change_shows_the_entries_before_and_after(self):
        for check_mode in [False, True]:
            kind = "dry-run" if check_mode else "install"
            folder = os.path.dirname(self.dest)
            for dest in [self.dest, folder + "/", folder]:
                with self.subTest(check_mode=check_mode, dest=dest):
                    answers = dict(self.answers, **{kind: install_answer("would install" if check_mode else "installed",
                                                                           not check_mode, True)})
                    result, calls = self.install_with(answers, check_mode=check_mode, diff=True, dest=dest)
                    self.assertEqual(result["diff"], {
                        "before": "76561198000000001\nSTEAM_0:1:12345\n",
                        "after": "76561198000000001\n76561198000000077\n",
                        "before_header": self.dest,
                        "after_header": "fleet.txt",
                        "prepared": self.owed,
                    })
                    # DEST is read before the install, and the install is the last call.
                    self.assertEqual([c["kind"] for c in calls][-1], kind)
                    self.assertIn("check " + self.dest, [c["kind"] for c in calls])

    def test_a_server_that_does_not_change_shows_no_diff(self):
        for check_mode, kind in [(False, "install"), (True, "dry-run")]:
            with self.subTest(check_mode=check_mode):
                answers = dict(self.answers, **{kind: install_answer("unchanged", False, False)})
                answers["check -"] = check_answer("fleet.txt", ["76561198000000001", "STEAM_0:1:12345"])
                result, _ = self.install_with(answers, check_mode=check_mode, diff=True, dest=self.dest)
                self.assertEqual((result["changed"], result["restart"]), (False, False))
                self.assertNotIn("diff", result)

    def test_a_restart_owed_shows_without_a_change(self):
        # The list is in place, but the server was started with another.
        for check_mode, kind in [(False, "install"), (True, "dry-run")]:
            with self.subTest(check_mode=check_mode):
                answers = dict(self.answers, **{kind: install_answer("unchanged", False, False)})
                answers["check " + self.dest] = check_answer(self.dest, ["76561198000000001", "76561198000000077"])
                result, _ = self.install_with(answers, check_mode=check_mode, diff=True, dest=self.dest)
                self.assertEqual((result["changed"], result["restart"]), (False, True))
                self.assertEqual(list(result["diff"]), ["prepared"])
                self.assertRegex(result["diff"]["prepared"], rf"^restart owed: {self.dest} held table [0-9a-f]{{12}} before")

    def test_a_live_list_with_a_warning_shows_its_entries(self):
        # The checker's exit status 1 is a list read, with warnings.
        answers = dict(self.answers, install=install_answer("installed", True, True))
        warned = [{"line": 2, "code": "comment-after-id", "text": 'has "#" after the ID'}]
        answers["check " + self.dest] = check_answer(self.dest, ["76561198000000001", "STEAM_0:1:12345 # x"], warned, 1)
        result, _ = self.install_with(answers, diff=True, dest=self.dest)
        self.assertEqual(result["diff"]["before"], "76561198000000001\nSTEAM_0:1:12345 # x\n")
        self.assertEqual(result["diff"]["before_header"], self.dest)

    def test_a_new_dest_has_nothing_before(self):
        new = os.path.join(self.dir, "server", "new", "guidblocklist.txt")
        answers = {"check -": self.answers["check -"], "install": install_answer("installed", True, True)}
        result, calls = self.install_with(answers, diff=True, dest=new)
        self.assertEqual(result["diff"]["before"], "")
        self.assertEqual(result["diff"]["after"], "76561198000000001\n76561198000000077\n")
        self.assertEqual([c["kind"] for c in calls], ["check -", "install"])
        self.assertIn("records no table the server was started with", result["diff"]["prepared"])

    def test_a_dest_that_cannot_be_read_says_so(self):
        line = "kestrawl-check: cannot open it: Permission denied"
        # A live list over the checker's cap gets JSON with no entry and the
        # error: it was not read, and it is not shown as empty.
        unread = dict(check_answer(self.dest, [])["stdout"], error="cannot")
        for name, stdout in [("no JSON", ""), ("JSON with only the error", {"file": self.dest, "error": "cannot"}),
                             ("JSON with no entry and the error", unread)]:
            with self.subTest(name):
                answers = dict(self.answers, install=install_answer("installed", True, True))
                answers["check " + self.dest] = {"rc": 2, "stdout": stdout, "stderr": line + "\n"}
                result, _ = self.install_with(answers, diff=True, dest=self.dest)
                self.assertEqual(result["diff"]["before"], "")
                self.assertEqual(result["diff"]["before_header"], f"{self.dest} (not read: {line})")
                self.assertTrue(result["restart"])

    def test_a_new_list_that_cannot_be_read_shows_no_entries(self):
        answers = dict(self.answers, install=install_answer("installed", True, True))
        answers["check -"] = {"rc": 2, "stdout": "", "stderr": "kestrawl-check: cannot check '-'\n"}
        result, calls = self.install_with(answers, diff=True, dest=self.dest)
        self.assertFalse(result.get("failed"), result)
        self.assertTrue(result["changed"])
        # No entries to show, and a table not known is a restart owed.
        self.assertEqual(result["diff"], {"prepared": f"restart owed: the table of the new list for {self.dest} is not known\n"})
        self.assertEqual((result["restart"], result["table"]), (True, None))
        self.assertEqual([c["kind"] for c in calls][-1], "install")

    def test_a_refused_list_fails_with_the_installs_line(self):
        answers = dict(self.answers)
        answers["check -"] = check_answer("fleet.txt", ["1 # x"], [{"line": 1, "text": "has #"}], rc=1)
        answers["install"] = install_answer("refused", False, False, 1, "kestrawl-check: refused: it\n")
        result, _ = self.install_with(answers, diff=True, dest=self.dest)
        self.assertTrue(result.get("failed"), result)
        self.assertEqual(result["msg"], "kestrawl-check: refused: it")
        self.assertNotIn("diff", result)


OLD = ["76561198000000001", "STEAM_0:1:12345"]
NEW = ["76561198000000001", "76561198000000077"]


class RestartOwed(ModuleCase):
    """A restart is owed until the server was started with the table DEST holds."""

    def setUp(self):
        super().setUp()
        self.dest = self.make_server()

    # (case, the record, the live list's entries, the new list's entries, owed)
    ROWS = [
        ("no record", None, OLD, NEW, True),
        ("no record, the list in place", None, NEW, NEW, True),
        ("started with the live list, a new table", table(*OLD), OLD, NEW, True),
        ("started with the live list, its own table", table(*OLD), OLD, [e.upper() for e in reversed(OLD)] + OLD, False),
        ("started with the list in place", table(*NEW), NEW, NEW, False),
        # The play installed the list, then was killed, or the restart failed.
        ("installed, never started", table(*OLD), NEW, NEW, True),
        # An install by hand, then a run that puts the started list back.
        ("changed by hand", table(*NEW), OLD, NEW, True),
        ("a record that is no digest", "started, honest\n", NEW, NEW, True),
        ("the digest and more", table(*NEW) + " and more", NEW, NEW, True),
        ("a digest cut short", table(*NEW)[:63], NEW, NEW, True),
    ]

    def test_restart_follows_the_record_not_the_change(self):
        for name, record, live, new, owed in self.ROWS:
            for check_mode, kind in [(False, "install"), (True, "dry-run")]:
                with self.subTest(name, check_mode=check_mode):
                    recorded = None if record is None else record.rstrip("\n") + "\n"
                    if os.path.lexists(self.dest + ".started"):
                        os.unlink(self.dest + ".started")
                    if recorded is not None:
                        with open(self.dest + ".started", "w", encoding="ascii") as f:
                            f.write(recorded)
                    answers = {
                        "check -": check_answer("fleet.txt", new),
                        "check " + self.dest: check_answer(self.dest, live),
                        kind: install_answer("unchanged" if live == new else "installed", live != new, live != new),
                    }
                    result, _ = self.install_with(answers, check_mode=check_mode, dest=self.dest)
                    self.assertFalse(result.get("failed"), result)
                    self.assertEqual(result["restart"], owed)
                    self.assertEqual(result["table"], table(*new))
                    self.assertEqual(self.recorded(self.dest), recorded, "an install never writes the record")

    def test_a_failed_install_tells_the_restart_owed_too(self):
        answers = {
            "check -": check_answer("fleet.txt", NEW),
            "check " + self.dest: check_answer(self.dest, NEW),
            "install": install_answer("failed", True, True, 3, "kestrawl-check: flushing the folder failed\n"),
        }
        result, _ = self.install_with(answers, dest=self.dest)
        self.assertTrue(result.get("failed"), result)
        self.assertTrue(result["restart"])


class Record(ModuleCase):
    """started: the record of the table the server was started with."""

    def setUp(self):
        super().setUp()
        self.dest = self.make_server(None)
        self.folder = os.path.dirname(self.dest)
        self.record = self.dest + ".started"

    def record_with(self, started, answers=None, **args):
        args.setdefault("dest", self.dest)
        return self.run_module(answers or {}, started=started, **args)

    def test_a_digest_is_recorded_in_one_step(self):
        digest = table(*NEW)
        for dest in [self.dest, self.folder]:
            with self.subTest(dest=dest):
                result, calls = self.record_with(digest.upper(), dest=dest)
                self.assertFalse(result.get("failed"), result)
                with open(self.record, encoding="ascii") as f:
                    self.assertEqual(f.read(), digest + "\n")
                self.assertEqual(calls, [])
                # Nothing left beside it but the record.
                self.assertEqual(os.listdir(self.folder), ["guidblocklist.txt.started"])
        again, _ = self.record_with(digest)
        self.assertFalse(again["changed"])

    def test_dest_records_the_table_the_list_holds_now(self):
        answers = {"check " + self.dest: check_answer(self.dest, OLD)}
        result, calls = self.record_with("dest", answers)
        self.assertFalse(result.get("failed"), result)
        self.assertEqual(result["table"], table(*OLD))
        with open(self.record, encoding="ascii") as f:
            self.assertEqual(f.read(), table(*OLD) + "\n")
        self.assertEqual([c["kind"] for c in calls], ["check " + self.dest])

    def test_what_is_not_recorded(self):
        unread = {"check " + self.dest: {"rc": 2, "stdout": "", "stderr": "kestrawl-check: cannot open it\n"}}
        rows = [
            ("not a digest", "0123", {}, {}, "started is neither a table's SHA-256 nor dest: 0123"),
            ("a list that cannot be read", "dest", unread, {}, f"cannot read {self.dest}: kestrawl-check: cannot open it"),
            ("check mode", table(*NEW), {}, {"check_mode": True}, None),
        ]
        for name, started, answers, args, msg in rows:
            with self.subTest(name):
                result, _ = self.record_with(started, answers, **args)
                self.assertEqual(result.get("msg"), msg, result)
                self.assertFalse(os.path.lexists(self.record))

    def test_a_folder_another_account_can_change_is_not_written(self):
        os.chmod(self.folder, 0o777)
        result, _ = self.record_with(table(*NEW))
        self.assertTrue(result.get("failed"), result)
        self.assertEqual(result["msg"], f"cannot record {self.record}: cannot trust {self.folder}: another account can change it")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_link_in_place_of_the_record_is_not_followed(self):
        target = os.path.join(self.dir, "elsewhere")
        os.symlink(target, self.record)
        result, _ = self.record_with(table(*NEW))
        self.assertFalse(result.get("failed"), result)
        self.assertFalse(os.path.lexists(target))
        self.assertFalse(os.path.islink(self.record))


class RestartAndRecord(ModuleCase):
    """restart_command: the restart, then the record, only once it succeeded."""

    def setUp(self):
        super().setUp()
        self.dest = self.make_server(None)
        self.folder = os.path.dirname(self.dest)
        self.mark = os.path.join(self.dir, "restarted")

    def restart(self, command, started=table(*NEW), **args):
        return self.run_module({}, dest=self.dest, started=started, restart_command=command, **args)

    def test_the_record_follows_a_restart_that_succeeded(self):
        result, _ = self.restart(f"touch '{self.mark}'")
        self.assertFalse(result.get("failed"), result)
        self.assertTrue(result["changed"])
        self.assertTrue(os.path.exists(self.mark))
        self.assertEqual(self.recorded(self.dest), table(*NEW) + "\n")

    def test_no_record_without_a_restart(self):
        rows = [
            ("a restart that fails", "sh -c 'echo cannot restart >&2; exit 1'",
             "the restart command sh -c 'echo cannot restart >&2; exit 1' exited 1: cannot restart"),
            ("one that says why on its standard output", "sh -c 'echo no such unit; exit 5'",
             "the restart command sh -c 'echo no such unit; exit 5' exited 5: no such unit"),
            ("a restart that is killed", "sh -c 'kill -9 $$'", "the restart command sh -c 'kill -9 $$' was killed by signal 9"),
            ("no such program", os.path.join(self.dir, "none"),
             f"cannot run the restart command {os.path.join(self.dir, 'none')}: No such file or directory"),
            ("words a shell cannot split", "sh -c 'unclosed", "cannot read the restart command sh -c 'unclosed: No closing quotation"),
        ]
        for name, command, msg in rows:
            with self.subTest(name):
                result, _ = self.restart(command)
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], msg)
                self.assertIsNone(self.recorded(self.dest))

    def test_check_mode_and_a_table_not_known(self):
        result, _ = self.restart(f"touch '{self.mark}'", check_mode=True)
        self.assertEqual((result.get("failed"), result["changed"], result["result"]), (None, True, "would restart"))
        self.assertFalse(os.path.exists(self.mark))
        # Restarted, but with no table to record: the restart stays owed.
        result, _ = self.restart(f"touch '{self.mark}'", started="")
        self.assertFalse(result.get("failed"), result)
        self.assertTrue(os.path.exists(self.mark))
        self.assertIsNone(self.recorded(self.dest))

    @unittest.skipUnless(os.geteuid() == 0, "only root can give up its rights to another account")
    @unittest.skipIf(closed_to_others(), closed_to_others())
    def test_run_as_root_the_record_is_written_as_the_account(self):
        account = pwd.getpwnam("nobody")
        os.chown(self.folder, account.pw_uid, account.pw_gid)
        # Above the folder, only root's folders, which nobody can pass through.
        os.chmod(self.dir, 0o711)
        result, _ = self.restart(f"touch '{self.mark}'", account="nobody")
        self.assertFalse(result.get("failed"), result)
        self.assertEqual(os.stat(self.dest + ".started").st_uid, account.pw_uid)
        # The restart itself ran as root.
        self.assertEqual(os.stat(self.mark).st_uid, 0)
        # A folder of root's is no folder for nobody to write in.
        os.chown(self.folder, 0, 0)
        os.unlink(self.dest + ".started")
        result, _ = self.restart(f"touch '{self.mark}'", account="nobody")
        self.assertTrue(result.get("failed"), result)
        self.assertEqual(result["msg"], f"the server restarted, but cannot record {self.dest}.started: Permission denied")
        result, _ = self.restart(f"touch '{self.mark}'", account="kestrawl-nobody-here")
        self.assertEqual(result["msg"], "the server restarted, but the account kestrawl-nobody-here does not exist")


class Signals(ModuleCase):
    def setUp(self):
        super().setUp()
        self.dest = self.make_server()

    def test_a_killed_checker_is_told_with_what_dest_holds(self):
        new = b"76561198000000001\n"
        rows = [
            ("before the exchange", None, "is unchanged"),
            ("after the exchange", new, "holds the new list"),
            ("with another list in place", b"another\n", "holds neither the old list nor the new one"),
        ]
        for name, written, holds in rows:
            with self.subTest(name):
                with open(self.dest, "wb") as f:
                    f.write(b"the live list\n")
                answer = {"rc": 0, "stdout": '{"file": "fleet.txt", "result": ', "signal": 9}
                if written is not None:
                    answer["write"] = {"path": self.dest, "data": base64.b64encode(written).decode()}
                result, _ = self.install_with({"install": answer}, new, dest=self.dest)
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result["msg"], f"kestrawl-check was killed by signal 9 (SIGKILL); {self.dest} {holds}")

    def test_a_killed_check_says_so(self):
        answer = {"rc": 0, "stdout": "", "stderr": "kestrawl-check: reading\n", "signal": 15}
        result, _ = self.run_module({"check -": answer}, content="", check_only=True)
        self.assertTrue(result.get("failed"), result)
        self.assertEqual(result["msg"], "kestrawl-check was killed by signal 15 (SIGTERM) after saying: kestrawl-check: reading")


if __name__ == "__main__":
    MODULE = os.path.abspath(sys.argv.pop(1))
    MODULE_PYTHON = ansible_python()
    unittest.main()
