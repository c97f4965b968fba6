"""The Ansible role against copy with validate, side by side, on fake servers.

    python3 bench/ansible/ansible_bench.py CHECKER [SERVERS] [REPEATS]

Each server is a folder here, reached with ansible_connection=local, as the
playbook test reaches its servers; its restart command leaves a mark.  For
each case (a first deploy, an unchanged rerun, a change of comments only, one
ID added), the role (examples/ansible/deploy.yml) and one copy task with
validate (copy.yml, as examples/ansible/README.md shows it) each run on their
own SERVERS folders (30 unless given), alternately, REPEATS times (3 unless
given), each time from the state the case before it left.  It prints
the median wall time, the CPU time of ansible-playbook and of every process
it started (user + system: the modules and the checker too, as the servers
are this machine), that CPU per server, and the restarts made.  Run it as
root: the install runs as root through su, as become does on a server.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "ansible")

COPY_PLAY = """---
- name: Put the list in place with copy and validate
  hosts: gameservers
  gather_facts: false
  tasks:
    - name: Install the list
      ansible.builtin.copy:
        src: "{{ kestrawl_list }}"
        dest: "{{ kestrawl_dest }}"
        validate: "{{ kestrawl_check }} -q %s"
        backup: true
      become: true
      become_user: "{{ kestrawl_account }}"
      notify: kestrawl list changed
  handlers:
    - name: Restart the server
      ansible.builtin.command:
        cmd: "{{ kestrawl_restart }}"
      become: true
      changed_when: true
      listen: kestrawl list changed
"""

# (case, what the list becomes before the runs)
CASES = [
    ("first deploy", b"# the fleet's list\n76561198000000001\nSTEAM_0:1:12345\n"),
    ("unchanged rerun", None),
    ("comments only", b"# the fleet's list, and a comment\n76561198000000001\nSTEAM_0:1:12345\n"),
    ("one ID added", b"# the fleet's list, and a comment\n76561198000000001\nSTEAM_0:1:12345\n76561198000000077\n"),
]


def inventory(work, kind, servers, checker):
    lines = ["gameservers:", "  hosts:"]
    for n in range(servers):
        folder = os.path.join(work, kind, f"game{n}")
        lines += [
            f"    game{n}:",
            f'      kestrawl_dest: "{folder}/guidblocklist.txt"',
            f'      kestrawl_restart: "touch {work}/restarted-{kind}/game{n}"',
        ]
    lines += [
        "  vars:",
        "    ansible_connection: local",
        "    ansible_python_interpreter: /usr/bin/python3",
        "    ansible_become_method: su",
        "    kestrawl_account: root",
        f'    kestrawl_check: "{checker}"',
        f'    kestrawl_list: "{work}/list.txt"',
    ]
    return "\n".join(lines) + "\n"


def setup(work, servers, checker):
    with open(os.path.join(work, "copy.yml"), "w", encoding="utf-8") as f:
        f.write(COPY_PLAY)
    for kind in ("role", "copy"):
        os.mkdir(os.path.join(work, f"restarted-{kind}"))
        for n in range(servers):
            folder = os.path.join(work, kind, f"game{n}")
            os.makedirs(folder, 0o755)
            with open(os.path.join(folder, "guidblocklist.txt"), "wb") as f:
                f.write(b"# the old list\n76561198000000010\n")
        with open(os.path.join(work, f"inventory-{kind}.yml"), "w", encoding="utf-8") as f:
            f.write(inventory(work, kind, servers, checker))
    os.mkdir(os.path.join(work, "home"))
    open(os.path.join(work, "ansible.cfg"), "w", encoding="ascii").close()


def keep(work, kind):
    """Keeps the servers' folders as a case finds them."""
    shutil.rmtree(os.path.join(work, f"{kind}.kept"), ignore_errors=True)
    shutil.copytree(os.path.join(work, kind), os.path.join(work, f"{kind}.kept"), symlinks=True)


def restore(work, kind):
    shutil.rmtree(os.path.join(work, kind))
    shutil.copytree(os.path.join(work, f"{kind}.kept"), os.path.join(work, kind), symlinks=True)


def run(work, kind):
    """One run: its wall time, its CPU time with its children's, and the restarts."""
    marks = os.path.join(work, f"restarted-{kind}")
    for name in os.listdir(marks):
        os.unlink(os.path.join(marks, name))
    playbook = os.path.join(EXAMPLE, "deploy.yml") if kind == "role" else os.path.join(work, "copy.yml")
    env = dict(os.environ, HOME=os.path.join(work, "home"), ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"),
               ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_NOCOLOR="1")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(["ansible-playbook", "-i", os.path.join(work, f"inventory-{kind}.yml"), playbook],
                          env=env, cwd=work, capture_output=True, check=False)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"ansible_bench: the {kind} run failed:\n{done.stdout.decode()}{done.stderr.decode()}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, len(os.listdir(marks))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: ansible_bench.py CHECKER [SERVERS] [REPEATS]")
    checker = os.path.abspath(sys.argv[1])
    servers = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="kestrawl-ansible-bench-")
    try:
        setup(work, servers, checker)
        print(f"{servers} servers, median of {repeats} runs")
        print(f"{'case':<16} {'way':<5} {'wall s':>7} {'CPU s':>7} {'CPU ms/server':>14} {'restarts':>8}")
        for case, data in CASES:
            if data is not None:
                with open(os.path.join(work, "list.txt"), "wb") as f:
                    f.write(data)
            times = {"role": [], "copy": []}
            for kind in ("role", "copy"):
                keep(work, kind)
            for n in range(repeats):
                for kind in ("role", "copy"):
                    restore(work, kind)
                    times[kind].append(run(work, kind))
            per = {}
            for kind in ("role", "copy"):
                wall = statistics.median(t[0] for t in times[kind])
                cpu = statistics.median(t[1] for t in times[kind])
                per[kind] = cpu / servers
                print(f"{case:<16} {kind:<5} {wall:7.2f} {cpu:7.2f} {1000 * cpu / servers:14.1f} {times[kind][0][2]:8d}")
            print(f"{case:<16} role CPU / copy CPU: {per['role'] / per['copy']:.2f}")
    finally:
        shutil.rmtree(work)


main()
