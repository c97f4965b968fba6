"""Reads what ansible-playbook's json callback wrote, for the playbook test.

    python3 results.py RUN.json recap       one line a host: changed=N failed=N
    python3 results.py RUN.json task NAME   one line a host that ran the tasks
                                            named NAME...: its status and text
    python3 results.py RUN.json failed      one line a failed task and host
    python3 results.py RUN.json value NAME KEY
                                            one line a host that ran the tasks
                                            named NAME...: KEY of its result,
                                            as JSON (null where it has none)
    python3 results.py RUN.json plays       one line a play, or a wave of one:
                                            its hosts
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


# Each task of the run, without its role's name ("ROLE : NAME"), and its
# results by host.
def tasks(run):
    for play in run["plays"]:
        for entry in play["tasks"]:
            yield entry["task"]["name"].split(" : ")[-1], sorted(entry["hosts"].items())


def task(run, name):
    for named, results in tasks(run):
        if named.startswith(name):
            for host, result in results:
                print(f"{host} {status(result)} {text(result)}".rstrip())


def value(run, name, key):
    for named, results in tasks(run):
        if named.startswith(name):
            for host, result in results:
                print(f"{host} {json.dumps(result.get(key), sort_keys=True)}")


def plays(run):
    for play in run["plays"]:
        hosts = sorted({host for entry in play["tasks"] for host in entry["hosts"]})
        print(" ".join(hosts))


def failed(run):
    for named, results in tasks(run):
        for host, result in results:
            if status(result) == "failed":
                print(f"{host} {named}: {text(result)}")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        run = json.load(f)
    if sys.argv[2] == "recap":
        recap(run)
    elif sys.argv[2] == "failed":
        failed(run)
    elif sys.argv[2] == "value":
        value(run, sys.argv[3], sys.argv[4])
    elif sys.argv[2] == "plays":
        plays(run)
    else:
        task(run, sys.argv[3])


main()
