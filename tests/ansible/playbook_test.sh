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

# game1 and game2 restart by a command, which leaves a mark and which the
# rows of faults make fail, kill the play or rewrite the list, as
# $work/restart-mode says; game3 has none, so the play tells the operator to
# restart it.
cat > "$work/restart.sh" << 'EOF'
#!/bin/sh
work=$1 host=$2
case $(cat "$work/restart-mode" 2> /dev/null) in
fail)
    [ "$host" != game1 ] || { echo "cannot restart $host" >&2; exit 1; } ;;
fail-once)
    if [ "$host" = game1 ] && [ ! -e "$work/failed-once" ]; then
        touch "$work/failed-once"
        echo "cannot restart $host this once" >&2
        exit 1
    fi ;;
kill)
    kill -KILL "$(cat "$work/last.pid")"
    exit 1 ;;
rewrite)
    [ "$host" != game1 ] || cp "$work/other.txt" "$work/list.txt" ;;
hold)
    # Holds the run here until the test lets it go (two minutes at most).
    touch "$work/holding"
    n=0
    while [ ! -e "$work/release" ] && [ $n -lt 1200 ]; do
        sleep 0.1
        n=$((n + 1))
    done ;;
esac
touch "$work/restarted/$host"
EOF

inventory() {
    cat << EOF
gameservers:
  hosts:
$1
    game1:
      kestrawl_dest: "$work/game1/guidblocklist.txt"
      kestrawl_restart: "sh $work/restart.sh $work game1"
    game2:
      kestrawl_dest: "$work/game2/guidblocklist.txt"
      kestrawl_restart: "sh $work/restart.sh $work game2"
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
}
inventory "" > "$work/inventory.yml"
# The same servers after one that does not answer: nothing listens on port 1.
inventory "    game0:
      ansible_connection: ssh
      ansible_host: 127.0.0.1
      ansible_port: 1
      kestrawl_dest: $work/game0/guidblocklist.txt" > "$work/unreachable.yml"

# ---- Running the playbooks -------------------------------------------------------

# Starts ansible-playbook as `start NAME ARGS...` in the background, in a
# home of the test's and with an empty configuration, so that it reads
# nothing of root's or an operator's and leaves nothing there; its results go
# to NAME.json, and its process ID to $started and last.pid.
start() {
    name=$1
    shift
    # shellcheck disable=SC2016 # the inner shell expands $$, its own ID
    (cd "$work/home" && exec env HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" \
        PATH="$work/controller:$PATH" \
        ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TMP="$work/tmp" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=json \
        sh -c 'echo $$ > "$0" && exec ansible-playbook "$@"' "$work/last.pid" \
        -i "${inventory_file:-$work/inventory.yml}" "$@") \
        > "$work/$name.json" 2> "$work/$name.err" &
    started=$!
}

# finish NAME PID: waits for the run, and sets $ran to its exit status.
finish() {
    ran=0
    # The shell tells of a run killed by a signal: the test says what it means.
    wait "$2" 2> /dev/null || ran=$?
    [ ! -e "$work/controller/ran" ] || fail "$1: the controller's kestrawl-check was run"
}

# run NAME ARGS...: one run, with no server's restart left marked from before.
run() {
    rm -f "$work"/restarted/*
    start "$@"
    finish "$1" "$started"
}
: > "$work/ansible.cfg"

# As the server's account, as an operator installs by hand.
as_account() {
    # shellcheck disable=SC2016 # the account's shell expands them
    su -s /bin/sh -c '"$0" "$@"' "$account" -- "$@"
}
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

# expect_only_lists WHAT HOSTS: the folder of each server holds only the list,
# its previous one and, for the HOSTS named, the record of the table it was
# last started with.
expect_only_lists() {
    for h in $hosts; do
        case " $2 " in
        *" $h "*) files="guidblocklist.txt guidblocklist.txt.previous guidblocklist.txt.started " ;;
        *) files="guidblocklist.txt guidblocklist.txt.previous " ;;
        esac
        expect_same "$1: the files of $h" "$(ls -A "$work/$h" | tr '\n' ' ')" "$files"
    done
}

# expect_lists WHAT LIST PREVIOUS: every server holds LIST, and PREVIOUS as
# DEST.previous (the file given, or each server's own old list for "old").
expect_lists() {
    for h in $hosts; do
        expect_file "$work/$h/guidblocklist.txt" "$2"
        if [ "$3" = old ]; then
            expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
        else
            expect_file "$work/$h/guidblocklist.txt.previous" "$3"
        fi
    done
}

# expect_failed RUN WHAT TEXT: the run failed, and its failures hold TEXT.
expect_failed() {
    [ "$ran" -ne 0 ] || fail "$2: the run succeeded"
    case $(python3 "$here/results.py" "$work/$1.json" failed 2>&1) in
    *"$3"*) ;;
    *) fail "$2: the failures do not say '$3':
$(python3 "$here/results.py" "$work/$1.json" failed 2>&1)" ;;
    esac
}

restart_mode() {
    echo "$1" > "$work/restart-mode"
}

# table ENTRY...: the digest of the table of those entries, as the module
# tells it: letter case folded, sorted, each once.
table() {
    python3 -c 'import hashlib, sys
print(hashlib.sha256("".join(e + "\n" for e in sorted({a.lower() for a in sys.argv[1:]})).encode()).hexdigest())' "$@"
}
fleet_table=$(table 76561198000000001 STEAM_0:1:12345)

# ---- 1. The first run changes every server, byte for byte, and restarts each --

cp "$work/fleet.txt" "$list"
run first "$example/deploy.yml"
expect_success first "the first run"
expect_same "first run" "$(recap first)" "game1 changed=2 failed=0
game2 changed=2 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"
expect_lists "first run" "$list" old
for h in $hosts; do
    expect_same "owner of $h's list" "$(stat -c %U "$work/$h/guidblocklist.txt")" "$account"
done
expect_restarted "first run" "game1 game2 "
told="restart the server, which reads the list only when the plugin starts; then record it with restarted.yml -e server=game3"
owed="a restart is owed: $told"
expect_same "first run: told to restart" "$(task first 'Tell the operator')" "game3 ok $work/game3/guidblocklist.txt: $owed"
expect_same "first run: the check" "$(task first 'Check the list on the first server')" "game1 ok"
# On the server, not on the controller, which has no checker to run.
case $(value first 'Check the list on the first server' _ansible_delegated_vars) in
'game1 {'*'"ansible_host": "game1"'*) ;;
*) fail "first run: the check ran elsewhere: $(value first 'Check the list on the first server' _ansible_delegated_vars)" ;;
esac
expect_same "first run: no diff asked" "$(value first 'Install the list' diff)" "game1 null
game2 null
game3 null"
for h in game1 game2; do
    expect_same "first run: the record of $h" "$(cat "$work/$h/guidblocklist.txt.started")" "$fleet_table"
done
expect_only_lists "first run" "game1 game2"

# ---- 2. A second run changes nothing, and tells the restart still owed ---------

run second "$example/deploy.yml" --diff
expect_success second "the second run"
# game3's restart owed is a change still to make.
expect_same "second run" "$(recap second)" "game1 changed=0 failed=0
game2 changed=0 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"
expect_lists "second run" "$list" old
expect_restarted "second run" ""
# game3 was never restarted by the play: it is told again, until the operator
# records the restart.
expect_same "second run: told to restart" "$(task second 'Tell the operator')" "game3 ok $work/game3/guidblocklist.txt: $owed"
expect_same "second run: diff" "$(value second 'Install the list' diff)" "game1 null
game2 null
game3 {\"prepared\": \"restart owed: $work/game3/guidblocklist.txt.started records no table the server was started with\\n\"}"

run restarted "$example/restarted.yml" -e server=game3
expect_success restarted "the record of a restart by hand"
expect_same "restarted" "$(recap restarted)" "game3 changed=1 failed=0
localhost changed=0 failed=0"
expect_same "restarted: the record" "$(cat "$work/game3/guidblocklist.txt.started")" "$fleet_table"
run quiet "$example/deploy.yml"
expect_success quiet "the run after the record"
expect_same "after the record" "$(recap quiet)" "game1 changed=0 failed=0
game2 changed=0 failed=0
game3 changed=0 failed=0
localhost changed=0 failed=0"
expect_same "after the record: told to restart" "$(task quiet 'Tell the operator')" ""
expect_only_lists "after the record" "$hosts"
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
    expect_same "$file: failed" "$(python3 "$here/results.py" "$work/warning.json" failed | cut -d: -f1)" "game1 Check the list on the first server
game1 Stop on a list that fails its check"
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
# The restarts owed are told as changes, and not made.
expect_same "check mode" "$(recap check)" "game1 changed=2 failed=0
game2 changed=2 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"
expect_same "check mode: the check" "$(task check 'Check the list on the first server')" "game1 ok"
diff_of_game() {
    printf '{"after": "76561198000000001\\n76561198000000077\\n", "after_header": "%s", ' "$list"
    printf '"before": "76561198000000001\\nSTEAM_0:1:12345\\n", "before_header": "%s", ' "$work/$1/guidblocklist.txt"
    printf '"prepared": "restart owed: the server was last started with table %.12s, %s now holds %.12s\\n"}' \
        "$fleet_table" "$work/$1/guidblocklist.txt" "$(table 76561198000000001 76561198000000077)"
}
expect_same "check mode: the diff" "$(value check 'Install the list' diff)" "game1 $(diff_of_game game1)
game2 $(diff_of_game game2)
game3 $(diff_of_game game3)"
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$work/fleet.txt"
    expect_file "$work/$h/guidblocklist.txt.previous" "$work/$h.old"
done
expect_restarted "check mode" ""
expect_same "check mode: told to restart" "$(task check 'Tell the operator')" "game3 ok $work/game3/guidblocklist.txt: a restart would be owed: $told"
expect_only_lists "check mode" "$hosts"

# ---- 5. The roll-back play needs servers named, and restores their lists -------

for named in "" "-e server=" "-e server=game9"; do
    # shellcheck disable=SC2086 # the -e and its value are two words
    run unnamed "$example/rollback.yml" $named
    [ "$ran" -ne 0 ] || fail "rollback.yml ran with '$named'"
    expect_same "roll-back with '$named'" "$(python3 "$here/results.py" "$work/unnamed.json" failed)" \
        "localhost Stop unless servers are named: name the servers to roll back: ansible-playbook -i INVENTORY rollback.yml -e server=NAME, with NAME a group or one of game1, game2, game3"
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
expect_only_lists "roll-back" "$hosts"

# ---- 6. Deploying again changes, shows and restarts only the server rolled back

cp "$work/fleet.txt" "$list"
run forward "$example/deploy.yml" --diff
expect_success forward "the roll forward"
expect_same "roll forward" "$(recap forward)" "game1 changed=0 failed=0
game2 changed=2 failed=0
game3 changed=0 failed=0
localhost changed=0 failed=0"
expect_same "roll forward: the diff" "$(value forward 'Install the list' diff)" "game1 null
game2 {\"after\": \"76561198000000001\\nSTEAM_0:1:12345\\n\", \"after_header\": \"$list\", \"before\": \"76561198000000102\\n\", \"before_header\": \"$work/game2/guidblocklist.txt\", \"prepared\": \"restart owed: the server was last started with table $(table 76561198000000102 | cut -c1-12), $work/game2/guidblocklist.txt now holds $(echo "$fleet_table" | cut -c1-12)\\n\"}
game3 null"
expect_restarted "roll forward" "game2 "

# ---- 7. A change of comments only, in waves, updates every list, restarts none -

printf '# one more comment\r\n' >> "$list"
run comments "$example/deploy.yml" -e kestrawl_serial=1
expect_success comments "the change of comments"
expect_same "comments: the waves" "$(python3 "$here/results.py" "$work/comments.json" plays)" "game1
game2
game3
localhost"
expect_same "comments" "$(recap comments)" "game1 changed=1 failed=0
game2 changed=1 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"
expect_same "comments: the check, once" "$(task comments 'Check the list on the first server')" "game1 ok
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
expect_same "comments: told to restart" "$(task comments 'Tell the operator')" "game3 skipped"
expect_only_lists "comments" "$hosts"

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

expect_same "package: the i386 architecture, in check mode" "$(task package 'Add the i386 architecture')" "game1 skipped
game2 skipped
game3 skipped"

# ---- 9. An install by hand, then a run, restarts the server changed by hand ----

# Every server runs the list of section 7, as its record says.
cp "$list" "$work/before-hand.txt"
printf '76561198000000001\n76561198000000555\n' > "$work/hand.txt"
as_account "$checker" --install -q "$work/hand.txt" "$work/game2/guidblocklist.txt" > /dev/null
cp "$work/hand.txt" "$list"
run hand-check "$example/deploy.yml" --check --diff
expect_success hand-check "check mode after an install by hand"
case $(value hand-check 'Install the list' diff | grep '^game2') in
"game2 {\"prepared\": \"restart owed: $work/game2/guidblocklist.txt held table "*", which is not the table "*" the server was last started with\\n\"}") ;;
*) fail "by hand: check mode does not show game2's restart owed: $(value hand-check 'Install the list' diff)" ;;
esac
expect_same "by hand: check mode" "$(value hand-check 'Install the list' restart)" "game1 true
game2 true
game3 true"
run hand "$example/deploy.yml"
expect_success hand "the run after an install by hand"
expect_same "by hand" "$(recap hand)" "game1 changed=2 failed=0
game2 changed=2 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"
expect_restarted "by hand" "game1 game2 "

# ---- 10. A restart that fails once is made by the next run --------------------

printf '76561198000000001\n76561198000000556\n' > "$list"
restart_mode fail-once
run fail-once "$example/deploy.yml"
expect_failed fail-once "a restart that fails" "game1 Restart the server: the restart command sh $work/restart.sh $work game1 exited 1: cannot restart game1 this once"
expect_lists "fail-once" "$list" "$work/hand.txt"
run after-fail-once "$example/deploy.yml"
expect_success after-fail-once "the run after a failed restart"
# game2 restarted in the failed run, and its record says so: only game1 owes
# its restart.  game3 owes its own still: it has no restart command, and
# nobody recorded one by hand since section 9.
expect_restarted "after a failed restart" "game1 "
expect_same "after a failed restart" "$(recap after-fail-once)" "game1 changed=2 failed=0
game2 changed=0 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"

# ---- 11. A play killed after the installs: the next run restarts --------------

printf '76561198000000001\n76561198000000557\n' > "$list"
restart_mode kill
# One server at a time: game1's restart kills the play before game2's starts.
run killed "$example/deploy.yml" --forks 1
[ "$ran" -eq 137 ] || fail "killed: the run ended with $ran, not by SIGKILL"
expect_restarted "killed" ""
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$list"
done
restart_mode ok
# The killed run's lock is left in its file: the next run takes it over.
run killed-check "$example/deploy.yml" --check --diff
expect_success killed-check "check mode after a killed run"
# Each list is in place; each restart is owed.
expect_same "killed: check mode" "$(value killed-check 'Install the list' result | tr '\n' ' ')" \
    'game1 "unchanged" game2 "unchanged" game3 "unchanged" '
expect_same "killed: check mode" "$(recap killed-check)" "game1 changed=2 failed=0
game2 changed=2 failed=0
game3 changed=1 failed=0
localhost changed=0 failed=0"
case $(value killed-check 'Install the list' diff | grep '^game1') in
"game1 {\"prepared\": \"restart owed: $work/game1/guidblocklist.txt held table "*) ;;
*) fail "killed: check mode does not show game1's restart owed: $(value killed-check 'Install the list' diff)" ;;
esac
run after-killed "$example/deploy.yml"
expect_success after-killed "the run after a killed one"
expect_restarted "after a killed run" "game1 game2 "
expect_same "after a killed run: told to restart" "$(task after-killed 'Tell the operator' | cut -c1-8)" "game3 ok"

# ---- 12. A list rewritten on the controller between waves reaches no server ---

printf '76561198000000001\n76561198000000558\n' > "$list"
cp "$list" "$work/read.txt"
printf '76561198000000001\n76561198000000999\n' > "$work/other.txt"
restart_mode rewrite
run rewritten "$example/deploy.yml" -e kestrawl_serial=1
expect_success rewritten "a run whose list was rewritten after wave 1"
expect_same "rewritten: the waves" "$(python3 "$here/results.py" "$work/rewritten.json" plays)" "game1
game2
game3
localhost"
expect_file "$list" "$work/other.txt"
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$work/read.txt"
done
expect_same "rewritten: the read, once" "$(task rewritten 'Read the list on the controller' | cut -d' ' -f1,2)" "game1 ok
game2 skipped
game3 skipped"
cp "$work/read.txt" "$list"

# ---- 13. A restart that fails in wave 1 stops the later waves ------------------

printf '76561198000000001\n76561198000000559\n' > "$list"
restart_mode fail
run wave-fails "$example/deploy.yml" -e kestrawl_serial=2
expect_failed wave-fails "a failed restart in wave 1" "game1 Restart the server: the restart command sh $work/restart.sh $work game1 exited 1: cannot restart game1"
expect_same "wave fails: the waves" "$(python3 "$here/results.py" "$work/wave-fails.json" plays)" "game1 game2"
expect_file "$work/game3/guidblocklist.txt" "$work/read.txt"
restart_mode ok
run after-wave-fails "$example/deploy.yml"
expect_success after-wave-fails "the run after a failed wave"
expect_restarted "after a failed wave" "game1 "

# ---- 14. Two runs at once: the second stops, naming the first, or waits --------

cp "$list" "$work/before-both.txt"
printf '76561198000000001\n76561198000000560\n' > "$work/B.txt"
printf '76561198000000001\n76561198000000561\n' > "$work/C.txt"
printf '76561198000000001\n76561198000000562\n' > "$work/D.txt"
rm -f "$work"/restarted/* "$work/holding" "$work/release"
restart_mode hold
start B "$example/deploy.yml" -e kestrawl_list="$work/B.txt"
b=$started
n=0
while [ ! -e "$work/holding" ] && [ $n -lt 1200 ]; do
    sleep 0.1
    n=$((n + 1))
done
[ -e "$work/holding" ] || fail "two runs: the first run never reached its restarts"
run C "$example/deploy.yml" -e kestrawl_list="$work/C.txt"
expect_failed C "a second run" "the fleet is held by another run: ansible-playbook -i $work/inventory.yml $example/deploy.yml -e kestrawl_list=$work/B.txt (pid $b, user root, since "
start D "$example/deploy.yml" -e kestrawl_list="$work/D.txt" -e kestrawl_lock_wait=120
d=$started
sleep 2
touch "$work/release"
finish B "$b"
expect_success B "the run that holds the fleet"
# B's list everywhere, and the way back to the list before both.
expect_lists "B" "$work/B.txt" "$work/before-both.txt"
finish D "$d"
expect_success D "the run that waited"
expect_lists "D" "$work/D.txt" "$work/B.txt"
restart_mode ok
cp "$work/D.txt" "$list"

# ---- 15. A first server that does not answer holds no other back ---------------

printf '76561198000000001\n76561198000000563\n' > "$list"
cp "$list" "$work/T.txt"
inventory_file="$work/unreachable.yml" run unreachable "$example/deploy.yml"
expect_failed unreachable "a run with a server that does not answer" \
    "localhost Tell the servers that were not updated: not updated: game0 (unreachable: Failed to connect to the host via ssh"
# Run once for the wave, it is told under game0, and ran on game1.
case $(value unreachable 'Check the list again' _ansible_delegated_vars) in
'game0 {'*'"ansible_host": "game1"'*) ;;
*) fail "unreachable: the check ran elsewhere: $(value unreachable 'Check the list again' _ansible_delegated_vars)" ;;
esac
expect_lists "unreachable" "$list" "$work/D.txt"
expect_restarted "unreachable" "game1 game2 "

# ---- 16. A first server without the checker: the next server checks the list -

printf '76561198000000001\n76561198000000565\n' > "$list"
sed "s|^    game1:$|    game1:\n      kestrawl_check: $work/nowhere/kestrawl-check|" "$work/inventory.yml" > "$work/nochecker.yml"
inventory_file="$work/nochecker.yml" run nochecker "$example/deploy.yml"
case $(value nochecker 'Check the list again' _ansible_delegated_vars) in
'game1 {'*'"ansible_host": "game2"'*) ;;
*) fail "no checker: the check did not move to game2: $(value nochecker 'Check the list again' _ansible_delegated_vars)" ;;
esac
# game1's own install fails, which stops the play before the restarts.
expect_failed nochecker "a server without the checker" \
    "game1 Say why the install failed: cannot run $work/nowhere/kestrawl-check: No such file or directory"
for h in game2 game3; do
    expect_file "$work/$h/guidblocklist.txt" "$list"
done
run after-nochecker "$example/deploy.yml"
expect_success after-nochecker "the run after a server without the checker"
expect_restarted "after a server without the checker" "game1 game2 "

# ---- 17. A missing account is named ---------------------------------------------

printf '76561198000000001\n76561198000000564\n' > "$list"
run no-account "$example/deploy.yml" -e kestrawl_account=kestrawl-nobody
expect_failed no-account "a missing account" \
    "game1 Say why the install failed: the account kestrawl-nobody (kestrawl_account) does not exist on game1"

# ---- 18. A group rolls back in waves, each server to its own previous list -----

rm "$work/game3/guidblocklist.txt.previous"
run group-rollback "$example/rollback.yml" -e server=gameservers -e kestrawl_serial=1
expect_success group-rollback "the roll-back of the group"
expect_same "group roll-back: the waves" "$(python3 "$here/results.py" "$work/group-rollback.json" plays)" "localhost
game1
game2
game3
localhost"
for h in game1 game2; do
    expect_file "$work/$h/guidblocklist.txt" "$work/T.txt"
done
expect_same "group roll-back: game3" "$(task group-rollback 'Tell that a server has no previous list' | grep '^game3')" \
    "game3 ok $work/game3/guidblocklist.txt.previous does not exist: game3 is left as it is"
expect_restarted "group roll-back" "game1 game2 "

# ---- 19. A change that unbans more than max_removed allows changes no server ---

# game1 and game2 hold T.txt, two entries; this list keeps neither.
printf '76561198000000001\n' > "$list"
for h in $hosts; do cp "$work/$h/guidblocklist.txt" "$work/$h.before-max"; done
run max-removed "$example/deploy.yml" -e kestrawl_max_removed=0
expect_failed max-removed "a change over max_removed" \
    "out of the table '$work/game1/guidblocklist.txt' gives the plugin, more than --max-removed 0 allows"
for h in $hosts; do
    expect_file "$work/$h/guidblocklist.txt" "$work/$h.before-max"
done
expect_restarted "over max_removed" ""

echo "playbook_test: the runs behaved"
