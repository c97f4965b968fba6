"""Reads what ansible-playbook's json callback wrote, for the playbook test.

    python3 results.py RUN.json recap       one line a host: changed=N failed=N
    python3 results.py RUN.json task NAME   one line a host that ran the tasks
                                            named NAME...: its status and text
"""
import json
import sys


def recap(run):
    for host, counts in sorted(run["stats"].items()):
        print(f"{host} changed={counts['changed']} failed={counts['failures']}")


def status(result):
    if result.get("failed"):
        return "failed"
    if result.get("skipped"):
        return "skipped"
    return "changed" if result.get("changed") else "ok"


# What a result says: its message and the command's output, on one line.
def text(result):
    parts = [result.get("msg", ""), result.get("stdout", ""), result.get("stderr", "")]
    return " ".join(p if isinstance(p, str) else json.dumps(p) for p in parts if p)


def task(run, name):
    for play in run["plays"]:
        for entry in play["tasks"]:
            # A role's tasks are named "ROLE : NAME".
            if entry["task"]["name"].split(" : ")[-1].startswith(name):
                for host, result in sorted(entry["hosts"].items()):
                    print(f"{host} {status(result)} {text(result)}".rstrip())


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        run = json.load(f)
    if sys.argv[2] == "recap":
        recap(run)
    else:
        task(run, sys.argv[3])


main()
