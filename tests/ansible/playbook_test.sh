#!/bin/sh
# The Ansible example (examples/ansible) run by the real ansible-playbook on
# three servers that are folders here, reached with ansible_connection=local.
# Each folder belongs to an account made for the test, as a real server's
# folder belongs to the account the server runs as, and the install runs as
# that account.  The example is run as it is; the test brings its own
# inventory, which only sets the role's variables and how to become the
# account.
#
#   sh playbook_test.sh CHECKER EXAMPLE_DIR WORK_DIR
#
# It runs as root, which makes the account; WORK_DIR, CHECKER and EXAMPLE_DIR
# must be where that account can reach them (playbook_test.cpp sees to it).
set -eu

if [ $# -ne 3 ]; then
    echo "usage: playbook_test.sh CHECKER EXAMPLE_DIR WORK_DIR" >&2
    exit 2
fi
checker=$1 example=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
hosts="game1 game2 game3"

fail() {
    echo "playbook_test: $*" >&2
    exit 1
}

# A missing ansible-playbook fails the test rather than skipping it: the
# example would pass untried.
command -v ansible-playbook > /dev/null 2>&1 ||
    fail "ansible-playbook is missing; sh scripts/setup.sh test installs it (ansible-core)"
[ "$(id -u)" -eq 0 ] || fail "only root can make the servers' account"

# ---- The scene: an account, its three server folders, the lists ---------------

account=kestrawl-t$$
made_account=no
cleanup() {
    status=$?
    if [ "$made_account" = yes ]; then
        userdel "$account" || status=1
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

rm -rf "$work"
mkdir -m 0755 "$work"
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --user-group "$account"
made_account=yes

mkdir "$work/home" "$work/tmp" "$work/restarted"
for h in $hosts; do
    mkdir "$work/$h"
    printf '# the old list of %s\n7656119800000010%s\n' "$h" "${h#game}" > "$work/$h/guidblocklist.txt"
    cp "$work/$h/guidblocklist.txt" "$work/$h.old"
    chown -R "$account:" "$work/$h"
done
list="$work/list.txt"
printf '# the fleet'"'"'s list\n76561198000000001\nSTEAM_0:1:12345\n' > "$work/fleet.txt"

# game1 and game2 restart by a command, which leaves a mark; game3 has none,
# so the play tells the operator to restart it.
cat > "$work/inventory.yml" << EOF
gameservers:
  hosts:
    game1:
      kestrawl_dest: "$work/game1/guidblocklist.txt"
      kestrawl_restart: "touch $work/restarted/game1"
    game2:
      kestrawl_dest: "$work/game2/guidblocklist.txt"
      kestrawl_restart: "touch $work/restarted/game2"
    game3:
      kestrawl_dest: "$work/game3/guidblocklist.txt"
  vars:
    ansible_connection: local
    ansible_python_interpreter: /usr/bin/python3
    # A minimal Debian has no sudo; the account's shell lets nobody in.
    ansible_become_method: su
    ansible_become_flags: "-s /bin/sh"
    kestrawl_account: "$account"
    kestrawl_check: "$checker"
    kestrawl_check_local: "$checker"
    kestrawl_list: "$list"
EOF

# ---- Running the playbooks -------------------------------------------------------

# Runs ansible-playbook as `run NAME ARGS...`, in a home of the test's and
# with an empty configuration, so that it reads nothing of root's or an
# operator's and leaves nothing there; its results go to NAME.json, and its
# exit status to $ran.
run() {
    name=$1
    shift
    rm -f "$work"/restarted/*
    ran=0
    (cd "$work/home" && exec env HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" \
        ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TMP="$work/tmp" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=json \
        ansible-playbook -i "$work/inventory.yml" "$@") \
        > "$work/$name.json" 2> "$work/$name.err" || ran=$?
}
: > "$work/ansible.cfg"

recap() {
    python3 "$here/results.py" "$work/$1.json" recap
}

task() {
    python3 "$here/results.py" "$work/$1.json" task "$2"
}

# expect_same WHAT ACTUAL EXPECTED
expect_same() {
    [ "$2" = "$3" ] || fail "$1:
$2
where this was expected:
$3"
}

# expect_success RUN WHAT: the run succeeded, or what failed in it.
expect_success() {
    [ "$ran" -eq 0 ] || fail "$2 failed ($ran):
$(python3 "$here/results.py" "$work/$1.json" failed 2>&1)
$(cat "$work/$1.err")"
}

expect_file() {
    cmp -s "$1" "$2" || fail "$1 does not hold $2"
}

expect_restarted() {
    expect_same "$1: restarted" "$(ls "$work/restarted" | tr '\n' ' ')" "$2"
}

# The folder of each server holds only the list and its previous one.
expect_only_lists() {
    for h in $hosts; do
        expect_same "$1: the files of $h" "$(ls -A "$work/$h" | tr '\n' ' ')" \
            "guidblocklist.txt guidblocklist.txt.previous "
    done
}

# ---- 1. The first run changes every server and restarts each -------------------

cp "$work/fleet.txt" "$list"
run first "$example/deploy.yml"
expect_success first "the first run"
expect_same "first run" "$(recap first)" "game1 changed=2 failed=0
game2 changed=2 failed=0
game3 changed=1 failed=0"
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$list"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
    expect_same "owner of $h's list" "$(stat -c %U "$work/$h/guidblocklist.txt")" "$account"
done
expect_restarted "first run" "game1 game2 "
expect_same "first run: told to restart" "$(task first 'Tell the operator')" "game1 skipped
game2 skipped
game3 ok $work/game3/guidblocklist.txt changed: restart the server, which reads the list only when the plugin starts"
expect_same "first run: entries shown" "$(task first 'Show the entries')" "game1 skipped
game2 skipped
game3 skipped"
expect_only_lists "first run"

# ---- 2. A second run changes nothing and keeps every DEST.previous -------------

run second "$example/deploy.yml"
expect_success second "the second run"
expect_same "second run" "$(recap second)" "game1 changed=0 failed=0
game2 changed=0 failed=0
game3 changed=0 failed=0"
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$list"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "second run" ""
expect_same "second run: told to restart" "$(task second 'Tell the operator')" ""

# ---- 3. A list with a warning fails the play before any server changes ---------

printf '76561198000000002 # cheater\n' >> "$list"
run warning "$example/deploy.yml"
[ "$ran" -ne 0 ] || fail "a list with a warning was accepted"
expect_same "warning" "$(recap warning)" "game1 changed=0 failed=1"
failure=$(task warning 'Check the list on the controller')
case $failure in
*' failed '*'list.txt:4: warning: has "#" after the ID'*) ;;
*) fail "the failure does not show the warning: $failure" ;;
esac
expect_same "warning: installs" "$(task warning 'Install ')" ""
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "warning" ""

# ---- 4. Check mode says what would change and writes nothing -------------------

printf '76561198000000001\n76561198000000077\n' > "$list"
run check "$example/deploy.yml" --check --diff
expect_success check "the run in check mode"
# The restart is a command, which check mode skips.
expect_same "check mode" "$(recap check)" "game1 changed=1 failed=0
game2 changed=1 failed=0
game3 changed=1 failed=0"
expect_same "check mode: the check" "$(task check 'Check the list')" "game1 ok"
expect_same "check mode: the change" "$(task check 'Show the entries')" \
    'game1 ok {"added": ["76561198000000077"], "removed": ["STEAM_0:1:12345"]}
game2 ok {"added": ["76561198000000077"], "removed": ["STEAM_0:1:12345"]}
game3 ok {"added": ["76561198000000077"], "removed": ["STEAM_0:1:12345"]}'
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "check mode" ""
expect_same "check mode: told to restart" "$(task check 'Tell the operator')" "game1 skipped
game2 skipped
game3 ok $work/game3/guidblocklist.txt would change: restart the server, which reads the list only when the plugin starts"
expect_only_lists "check mode"

# ---- 5. The roll-back play restores one server's previous list -----------------

run rollback "$example/rollback.yml" -e server=game2
expect_success rollback "the roll-back"
expect_same "roll-back" "$(recap rollback)" "game2 changed=2 failed=0"
expect_file "$work/game2/guidblocklist.txt" "$work/game2.old"
expect_file "$work/game2/guidblocklist.txt.previous" "$work/fleet.txt"
for h in game1 game3; do
    expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "roll-back" "game2 "
expect_only_lists "roll-back"

echo "playbook_test: the five runs behaved"
