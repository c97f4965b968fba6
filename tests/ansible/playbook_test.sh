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

mkdir "$work/home" "$work/tmp" "$work/restarted" "$work/controller"
for h in $hosts; do
    mkdir "$work/$h"
    printf '# the old list of %s\n7656119800000010%s\n' "$h" "${h#game}" > "$work/$h/guidblocklist.txt"
    cp "$work/$h/guidblocklist.txt" "$work/$h.old"
    chown -R "$account:" "$work/$h"
done
list="$work/list.txt"
# As old Notepad saves it: a Windows-1252 byte and CR LF line ends.
printf '# the fleet'"'"'s list, caf\351\r\n76561198000000001\r\nSTEAM_0:1:12345\r\n' > "$work/fleet.txt"

# The controller runs no checker: the one on its PATH is a trap that leaves a
# mark, so that a role calling one there fails the test.
cat > "$work/controller/kestrawl-check" << EOF
#!/bin/sh
touch "$work/controller/ran"
echo "kestrawl-check: this is the controller's" >&2
exit 2
EOF
chmod 0755 "$work/controller/kestrawl-check"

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
        PATH="$work/controller:$PATH" \
        ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TMP="$work/tmp" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=json \
        ansible-playbook -i "$work/inventory.yml" "$@") \
        > "$work/$name.json" 2> "$work/$name.err" || ran=$?
    [ ! -e "$work/controller/ran" ] || fail "$name: the controller's kestrawl-check was run"
}
: > "$work/ansible.cfg"

recap() {
    python3 "$here/results.py" "$work/$1.json" recap
}

task() {
    python3 "$here/results.py" "$work/$1.json" task "$2"
}

# value RUN TASK KEY: KEY of each host's result of TASK, as JSON.
value() {
    python3 "$here/results.py" "$work/$1.json" value "$2" "$3"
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

# ---- 1. The first run changes every server, byte for byte, and restarts each --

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
expect_same "first run: the check" "$(task first 'Check the list on the first server')" "game1 ok"
# On the server, not delegated to the controller, which has no checker to run.
expect_same "first run: where the check ran" \
    "$(value first 'Check the list on the first server' _ansible_delegated_vars)" "game1 null"
expect_same "first run: no diff asked" "$(value first 'Install the list' diff)" "game1 null
game2 null
game3 null"
expect_only_lists "first run"

# ---- 2. A second run changes nothing and keeps every DEST.previous -------------

run second "$example/deploy.yml" --diff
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
expect_same "second run: diff" "$(value second 'Install the list' diff)" "game1 null
game2 null
game3 null"

# ---- 3. A list with a warning fails the play before any server changes ---------

# A "#" after an ID, and binary junk with no NUL, whose bytes reach the
# checker unchanged and which it refuses with a line naming them; the junk in
# waves of two, where no later wave may run once the first wave's check fails.
printf '76561198000000002 # cheater\r\n' >> "$list"
cp "$list" "$work/cheater.txt"
# Its bytes run from 0x80 up, then from 0x01, a lone CR among them.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(b for b in [*range(128, 256), *range(1, 128)] if b != 10))' \
    > "$work/junk.bin"
for case in "cheater.txt:4:has \"#\" after the ID" 'junk.bin:1:holds line ends of a CR alone'; do
    file=${case%%:*} rest=${case#*:}
    line=${rest%%:*} says=${rest#*:}
    cp "$work/$file" "$list"
    serial=$([ "$file" = junk.bin ] && echo 2 || echo 100%)
    run warning "$example/deploy.yml" -e kestrawl_serial="$serial"
    [ "$ran" -ne 0 ] || fail "$file: a list with a warning was accepted"
    expect_same "$file: the waves" "$(python3 "$here/results.py" "$work/warning.json" plays)" \
        "$([ "$file" = junk.bin ] && echo game1 game2 || echo game1 game2 game3)"
    failure=$(task warning 'Check the list on the first server')
    case $failure in
    "game1 failed $list:$line: warning: $says"*) ;;
    *) fail "$file: the failure does not show the warning: $failure" ;;
    esac
    case $file:$failure in
    cheater.txt:* | *'entry "\x80\x81\x82\x83\x84'*) ;;
    *) fail "$file: the warning does not show the bytes as they are: $failure" ;;
    esac
    expect_same "$file: installs" "$(task warning 'Install the list')" ""
    expect_same "$file: failed" "$(python3 "$here/results.py" "$work/warning.json" failed | cut -d' ' -f1)" "game1"
    for h in $hosts; do
        expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
        expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
    done
    expect_restarted "$file" ""
done

# ---- 4. Check mode shows the change as a diff of entries and writes nothing ----

printf '76561198000000001\n76561198000000077\n' > "$list"
run check "$example/deploy.yml" --check --diff
expect_success check "the run in check mode"
# The restart is a command, which check mode skips.
expect_same "check mode" "$(recap check)" "game1 changed=1 failed=0
game2 changed=1 failed=0
game3 changed=1 failed=0"
expect_same "check mode: the check" "$(task check 'Check the list')" "game1 ok"
diff_of_game() {
    printf '{"after": "76561198000000001\\n76561198000000077\\n", "after_header": "%s", ' "$list"
    printf '"before": "76561198000000001\\nSTEAM_0:1:12345\\n", "before_header": "%s"}' "$work/$1/guidblocklist.txt"
}
expect_same "check mode: the diff" "$(value check 'Install the list' diff)" "game1 $(diff_of_game game1)
game2 $(diff_of_game game2)
game3 $(diff_of_game game3)"
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "check mode" ""
expect_same "check mode: told to restart" "$(task check 'Tell the operator')" "game1 skipped
game2 skipped
game3 ok $work/game3/guidblocklist.txt would change: restart the server, which reads the list only when the plugin starts"
expect_only_lists "check mode"

# ---- 5. The roll-back play needs one server named, and restores its list -------

for named in "" "-e server=" "-e server=gameservers" "-e server=game9"; do
    # shellcheck disable=SC2086 # the -e and its value are two words
    run unnamed "$example/rollback.yml" $named
    [ "$ran" -ne 0 ] || fail "rollback.yml ran with '$named'"
    expect_same "roll-back with '$named'" "$(python3 "$here/results.py" "$work/unnamed.json" failed)" \
        "localhost Stop unless one server is named: name the one server to roll back: ansible-playbook -i INVENTORY rollback.yml -e server=NAME, with NAME one of game1, game2, game3"
done
expect_restarted "roll-back of no server" ""

run rollback "$example/rollback.yml" -e server=game2
expect_success rollback "the roll-back"
expect_same "roll-back" "$(recap rollback)" "game2 changed=2 failed=0
localhost changed=0 failed=0"
expect_file "$work/game2/guidblocklist.txt" "$work/game2.old"
expect_file "$work/game2/guidblocklist.txt.previous" "$work/fleet.txt"
for h in game1 game3; do
    expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "roll-back" "game2 "
expect_only_lists "roll-back"

# ---- 6. Deploying again changes, shows and restarts only the server rolled back

cp "$work/fleet.txt" "$list"
run forward "$example/deploy.yml" --diff
expect_success forward "the roll forward"
expect_same "roll forward" "$(recap forward)" "game1 changed=0 failed=0
game2 changed=2 failed=0
game3 changed=0 failed=0"
expect_same "roll forward: the diff" "$(value forward 'Install the list' diff)" "game1 null
game2 {\"after\": \"76561198000000001\\nSTEAM_0:1:12345\\n\", \"after_header\": \"$list\", \"before\": \"76561198000000102\\n\", \"before_header\": \"$work/game2/guidblocklist.txt\"}
game3 null"
expect_restarted "roll forward" "game2 "

# ---- 7. A change of comments only, in waves, updates every list, restarts none -

printf '# one more comment\r\n' >> "$list"
run comments "$example/deploy.yml" -e kestrawl_serial=1
expect_success comments "the change of comments"
expect_same "comments: the waves" "$(python3 "$here/results.py" "$work/comments.json" plays)" "game1
game2
game3"
expect_same "comments" "$(recap comments)" "game1 changed=1 failed=0
game2 changed=1 failed=0
game3 changed=1 failed=0"
expect_same "comments: the check, once" "$(task comments 'Check the list')" "game1 ok
game2 skipped
game3 skipped"
expect_same "comments: restart" "$(value comments 'Install the list' restart)" "game1 false
game2 false
game3 false"
# DEST.previous stays the list of the last change of the table.
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$list"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "comments" ""
expect_same "comments: told to restart" "$(task comments 'Tell the operator')" "game1 skipped
game2 skipped
game3 skipped"
expect_only_lists "comments"

# ---- 8. With a package, the check and the install use the package's checker ----

# In check mode: nothing is copied, apt is not run, and the package's checker
# is named although this machine has none installed.
: > "$work/kestrawl.deb"
run package "$example/deploy.yml" --check -e kestrawl_deb="$work/kestrawl.deb"
expect_same "package: copied" "$(task package 'Copy the package')" "game1 changed
game2 changed
game3 changed"
expect_same "package: apt" "$(task package 'Install the package with apt')" "game1 skipped
game2 skipped
game3 skipped"
case $(value package 'Check the list on the first server' cmd) in
'game1 ["/usr/bin/kestrawl-check", '*) ;;
*) fail "package: the check does not run the package's checker: $(value package 'Check the list' cmd)" ;;
esac
if cmp -s /var/cache/kestrawl/kestrawl.deb "$work/kestrawl.deb"; then
    fail "package: check mode copied the package"
fi

echo "playbook_test: the runs behaved"
