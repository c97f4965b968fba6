#!/bin/sh
# Plugins a developer could write, built here against the host's headers and
# run in plughost, each with the lines and the exit status it must give:
# crashes told with where they came, the line after output left inside a
# line, the transcript of a crash, and plugins built with AddressSanitizer,
# run as they are, with the sanitizer's own reports.
#
#   sh hand_built_plugins.sh CC PLUGHOST HEADERS_DIR TRANSCRIPT_LINES
set -eu

if [ $# -ne 4 ]; then
    echo "usage: hand_built_plugins.sh CC PLUGHOST HEADERS_DIR TRANSCRIPT_LINES" >&2
    exit 2
fi
cc=$1 plughost=$2 headers=$3 transcript_lines=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The sanitized plugins must run without a preload set by hand.
unset LD_PRELOAD ASAN_OPTIONS LSAN_OPTIONS || true

failed=0

# The right definitions; a case replaces one of them.
info='void OnInfoRequest(pluginInfo_t *info) { info->handlerVersion.major = PLUGIN_HANDLER_VERSION_MAJOR; }'
init='int32_t OnInit(void) { return 0; }'
hook='void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; (void)m; (void)len; }'

fail() {
    echo "hand_built_plugins: $*" >&2
    failed=1
}

# build NAME FLAGS INFO INIT HOOK: NAME.so from the three definitions.
build() {
    {
        echo '#include <stdlib.h>'
        echo '#include "function_declarations.h"'
        echo '#include "plugin_declarations.h"'
        echo 'static char table[8];'
        echo 'void *kept;'
        printf '%s\n%s\n%s\n' "$3" "$4" "$5"
    } > "$1.c"
    # shellcheck disable=SC2086
    "$cc" -m32 -shared -fPIC -fvisibility=hidden -g $2 -I "$headers" -o "$1.so" "$1.c"
}

# run NAME ARGS...: runs plughost on NAME.so; $status, $work/NAME.out and
# $work/NAME.err are what it gave.
run() {
    name=$1
    shift
    status=0
    # The shell tells a crash ("Segmentation fault") on its own standard
    # error, which is not the run's.
    { (exec "$plughost" "$@" > "$name.out" 2> "$name.err") || status=$?; } 2> /dev/null
}

# expect_last NAME STATUS PATTERN: the run's status and its last line on
# standard error, matched as an extended regular expression.
expect_last() {
    last=$(tail -n 1 "$1.err")
    [ "$status" = "$2" ] || fail "$1: status $status, expected $2; standard error:
$(cat "$1.err")"
    printf '%s\n' "$last" | grep -Eqx "$3" || fail "$1: last line '$last', expected /$3/"
}

# expect_fault NAME STATUS PATTERN: as expect_last, for a run whose standard
# output went to its standard error too, where the session's closing tally
# follows the line that tells its end.
expect_fault() {
    grep -v '^plughost: ended early: ' "$1.err" > "$1.fault" || true
    last=$(tail -n 1 "$1.fault")
    [ "$status" = "$2" ] || fail "$1: status $status, expected $2; standard error:
$(cat "$1.err")"
    printf '%s\n' "$last" | grep -Eqx "$3" || fail "$1: last line '$last', expected /$3/"
    grep -Eq '^plughost: ended early: [0-9]+ answered as expected, [0-9]+ not as expected, [0-9]+ unanswered' "$1.err" ||
        fail "$1: no closing tally: $(cat "$1.err")"
}

# expect_in NAME TEXT: standard error holds TEXT.
expect_in() {
    grep -Fq "$2" "$1.err" || fail "$1: no '$2' on standard error:
$(cat "$1.err")"
}

# expect_call_in NAME FUNCTION: the last line's "called from NAME.so+0x..."
# is a call inside FUNCTION, as nm tells its start and size.
expect_call_in() {
    at=$(tail -n 1 "$1.err" | sed -n "s/.*called from $1\.so+0x\([0-9a-f]*\).*/\1/p")
    span=$(nm -S --defined-only "$1.so" | awk -v f="$2" '$4 == f { print $1, $2 }')
    if [ -z "$at" ] || [ -z "$span" ]; then
        fail "$1: no call offset ('$at') or no $2 in nm ('$span')"
        return
    fi
    [ $((0x$at)) -ge $((0x${span% *})) ] && [ $((0x$at)) -lt $((0x${span% *} + 0x${span#* })) ] ||
        fail "$1: the call at 0x$at lies outside $2 ($span)"
}

# Inside a service: the plugin passes Plugin_Printf a text that is not one,
# which the C library reads, or a sanitizer's printf linked into plughost.
build printf_crash "" "$info" \
    'int32_t OnInit(void) { Plugin_Printf("%s\n", (const char *)1); return 0; }' "$hook"
run printf_crash ./printf_crash.so
expect_last printf_crash 139 \
    'plughost: the plugin crashed with SIGSEGV in OnInit, inside Plugin_Printf, (at libc\.so\.6\+0x[0-9a-f]+|in plughost), called from printf_crash\.so\+0x[0-9a-f]+, fault address 0x1'
expect_call_in printf_crash OnInit

# Inside the C library, called from the plugin's constructor: the line names
# the plugin's call as well.
build libc_crash "" "$info" "$init" "$hook"
echo '__attribute__((constructor)) static void Start(void) { kept = (void *)(long)atoi(getenv("PLUGHOST_NO_SUCH_VARIABLE")); }' >> libc_crash.c
"$cc" -m32 -shared -fPIC -fvisibility=hidden -g -I "$headers" -o libc_crash.so libc_crash.c
run libc_crash ./libc_crash.so
expect_last libc_crash 139 \
    'plughost: the plugin crashed with SIGSEGV while loading, at libc\.so\.6\+0x[0-9a-f]+, called from libc_crash\.so\+0x[0-9a-f]+, fault address 0x0'
expect_call_in libc_crash Start

# An assertion: the C library's own line names the plugin, not plughost, and
# plughost's names the plugin's call to it.
build assertion "" "#include <assert.h>
$info" 'int32_t OnInit(void) { assert(kept != 0); return 0; }' "$hook"
run assertion ./assertion.so
expect_last assertion 134 \
    'plughost: the plugin crashed with SIGABRT in OnInit, called from assertion\.so\+0x[0-9a-f]+'
expect_call_in assertion OnInit
# gcc names the function by its name, clang by its whole prototype.
grep -q "^assertion\.so: assertion\.c:[0-9]*: [a-z0-9_ ]*OnInit[(a-z)]*: Assertion \`kept != 0' failed\.$" assertion.err ||
    fail "assertion: no line of the C library's in the plugin's name: $(cat assertion.err)"

# In the plugin's own code, at an offset inside the function that crashed.
build own_crash "" "$info" "$init" \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)m; (void)len; if (b->playerid == 7) *(volatile int *)0 = 1; }'
run own_crash ./own_crash.so "1 2 A" "7 8 B"
expect_last own_crash 139 \
    'plughost: the plugin crashed with SIGSEGV in the ban hook, query 2, at own_crash\.so\+0x[0-9a-f]+, fault address 0x0'
offset=$(tail -n 1 own_crash.err | sed -n 's/.*own_crash\.so+0x\([0-9a-f]*\),.*/\1/p')
# nm -S: the function's start and size, in hexadecimal.
span=$(nm -S --defined-only own_crash.so | awk '$4 == "OnPlayerGetBanStatus" { print $1, $2 }')
if [ -z "$offset" ] || [ -z "$span" ]; then
    fail "own_crash: no offset ('$offset') or no OnPlayerGetBanStatus in nm ('$span')"
else
    start=$((0x${span% *}))
    size=$((0x${span#* }))
    at=$((0x$offset))
    [ "$at" -ge "$start" ] && [ "$at" -lt $((start + size)) ] ||
        fail "own_crash: offset 0x$offset lies outside OnPlayerGetBanStatus ($span)"
fi

# The plugin's output stopped inside a line: plughost's line starts a new one.
build unended_crash "" "$info" \
    'int32_t OnInit(void) { Plugin_Printf("[Hand] no newline"); *(volatile int *)0 = 1; return 0; }' \
    "$hook"
status=0
{ (exec "$plughost" ./unended_crash.so > unended_crash.err 2>&1) || status=$?; } 2> /dev/null
expect_fault unended_crash 139 'plughost: the plugin crashed with SIGSEGV in OnInit, at .*'
grep -q '^\[Hand\] no newline$' unended_crash.err ||
    fail "unended_crash: the plugin's text and plughost's line share a line:
$(cat unended_crash.err)"

# The timeout is for each call, counted afresh as each starts, even after a
# call that went back into the host: three calls of 0.15 seconds each, each
# ending in a service, pass a limit of 0.25.
build slow_calls "" "#include <time.h>
$info" "$init" \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; (void)m; (void)len; struct timespec t = {0, 150000000}; nanosleep(&t, 0); Plugin_Printf("[Slow] slept\n"); }'
run slow_calls --timeout 0.25 ./slow_calls.so "1 2 A" "3 4 B" "5 6 C"
[ "$status" = 0 ] || fail "slow_calls: status $status: $(cat slow_calls.err)"
grep -q '^plughost: done: 0 refused, 3 allowed$' slow_calls.out || fail "slow_calls: no tally: $(cat slow_calls.out)"

# What the plugin writes to its own descriptors, past the host's services,
# ended inside a line: the host's next line, and the watch's, start afresh.
build raw_unended "" "#include <unistd.h>
$info" 'int32_t OnInit(void) { write(1, "[Raw] out", 9); return 0; }' \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; (void)m; (void)len; write(2, "[Raw] err", 9); *(volatile int *)0 = 1; }'
status=0
{ (exec "$plughost" ./raw_unended.so "1 2 A" > raw_unended.err 2>&1) || status=$?; } 2> /dev/null
expect_fault raw_unended 139 'plughost: the plugin crashed with SIGSEGV in the ban hook, query 1, at .*'
grep -q '^\[Raw\] out$' raw_unended.err && grep -q '^\[Raw\] err$' raw_unended.err ||
    fail "raw_unended: the plugin's text and plughost's line share a line:
$(cat raw_unended.err)"

# An assertion in a --json run: the C library's line is on standard error
# and in the transcript, as the plugin's own standard error, before the
# fault.
run assertion_json --json ./assertion.so
expect_in assertion_json "assertion.so: assertion.c:"
if python3 "$transcript_lines" < assertion_json.out > assertion_json.events 2> assertion_json.why; then
    grep -Eq '^console stream="stderr" text="assertion\.so: assertion\.c:[0-9]+: [a-z0-9_ ]*OnInit[(a-z)]*: Assertion `kept != 0'"'"' failed\.\\n"$' assertion_json.events ||
        fail "assertion_json: no console event of the C library's line: $(cat assertion_json.events)"
    tail -n 2 assertion_json.events | head -n 1 | grep -q '^fault text="the plugin crashed with SIGABRT in OnInit, called from assertion\.so+0x' ||
        fail "assertion_json: no fault event before the end: $(cat assertion_json.events)"
else
    fail "assertion_json: the transcript is no strict JSON: $(cat assertion_json.why)"
fi

# A crash in a --json run: the watch's line is a fault event, with its
# kind, call, signal and place as fields of their own, and the end event
# names the signal and the tally of the queries.
run own_crash_json --json ./own_crash.so "7 8 B"
expect_fault own_crash_json 139 'plughost: the plugin crashed with SIGSEGV in the ban hook, query 1, .*'
if python3 "$transcript_lines" < own_crash_json.out > own_crash_json.events 2> own_crash_json.why; then
    # What came before the crash is all there: each event was flushed as it
    # ended.
    grep -q '^plugin ' own_crash_json.events && grep -q '^query query=1 ' own_crash_json.events ||
        fail "own_crash_json: events before the crash lost: $(cat own_crash_json.events)"
    tail -n 2 own_crash_json.events | head -n 1 |
        grep -Eqx 'fault text="the plugin crashed with SIGSEGV in the ban hook, query 1, at own_crash\.so\+0x[0-9a-f]+, fault address 0x0" kind="crash" phase="ban hook" query=1 signal="SIGSEGV" place="own_crash\.so\+0x[0-9a-f]+" address="0x0"' ||
        fail "own_crash_json: no fault event before the end: $(cat own_crash_json.events)"
    [ "$(tail -n 1 own_crash_json.events)" = 'end signal="SIGSEGV" asExpected=0 notAsExpected=0 unanswered=1 notAsked=0' ] ||
        fail "own_crash_json: last event $(tail -n 1 own_crash_json.events)"
else
    fail "own_crash_json: the transcript is no strict JSON: $(cat own_crash_json.why)"
fi

# An entry point defined where the headers do not reach it, built with
# hidden visibility as plughost(1) recommends: the loader cannot see it, and
# plughost names it from the file's own symbol table, in C and as the C++
# name a definition of another type gets.
# hidden LANG NAME DEFINITION: NAME.so from the other two entry points and
# DEFINITION of OnInit in a source of its own, in LANG (c or c++).
hidden() {
    printf '#include "function_declarations.h"\n#include "plugin_declarations.h"\n%s\n%s\n' \
        "$info" "$hook" > "$2.c"
    printf '%s\n' "$3" > "$2_init.src"
    "$cc" -m32 -fPIC -fvisibility=hidden -g -I "$headers" -c -o "$2.o" "$2.c"
    "$cc" -m32 -fPIC -fvisibility=hidden -g -x "$1" -c -o "$2_init.o" "$2_init.src"
    "$cc" -m32 -shared -o "$2.so" "$2.o" "$2_init.o"
}
visibility='with hidden visibility, as -fvisibility=hidden gives a definition not marked __attribute__\(\(visibility\("default"\)\)\)'
hidden c hidden_c '#include <stdint.h>
int32_t OnInit(void) { return 0; }'
run hidden_c ./hidden_c.so
expect_last hidden_c 3 \
    "plughost: plugin \"\\./hidden_c\\.so\" does not export the entry point OnInit; it defines it $visibility"
hidden c++ hidden_cxx 'long OnInit() { return 0; }'
run hidden_cxx ./hidden_cxx.so
expect_last hidden_cxx 3 \
    "plughost: plugin \"\\./hidden_cxx\\.so\" does not export the entry point OnInit; it defines the C\\+\\+ name \"_Z6OnInitv\", a definition whose type is not the one the host's headers declare, $visibility"
hidden c static_c '#include <stdint.h>
static int32_t OnInit(void) { return 0; }
int32_t (*kept_init)(void) = OnInit;'
run static_c ./static_c.so
expect_last static_c 3 \
    'plughost: plugin "\./static_c\.so" does not export the entry point OnInit; it defines it as static, which keeps it inside the file'

# What the plugin leaves running is a fault, named and ended: a thread that
# sleeps in the plugin's code, and one that runs on in it, which crashes once
# the code is gone unless plughost ends it first.
threads='#include <pthread.h>
#include <unistd.h>
static volatile int spun;
static void *Sleep(void *arg) { (void)arg; for (;;) sleep(1); return 0; }
static void *Spin(void *arg) { (void)arg; for (;;) spun++; return 0; }'
build thread_sleeps -pthread "$threads
$info" 'int32_t OnInit(void) { pthread_t t; pthread_create(&t, 0, Sleep, 0); return 0; }' "$hook"
run thread_sleeps ./thread_sleeps.so "1 2 A"
expect_last thread_sleeps 3 \
    'plughost: (the plugin left a thread running after it was unloaded, which plughost ended: thread [0-9]+ "[^"]+"|a thread the plugin left running crashed with SIGSEGV (while unloading|after the plugin was unloaded).*)'
build thread_spins -pthread "$threads
$info" 'int32_t OnInit(void) { pthread_t t; pthread_create(&t, 0, Spin, 0); return 0; }' "$hook"
run thread_spins ./thread_spins.so "1 2 A"
expect_last thread_spins 3 \
    'plughost: (the plugin left a thread running after it was unloaded, which plughost ended: thread [0-9]+ "[^"]+"|a thread the plugin left running crashed with SIGSEGV (while unloading|after the plugin was unloaded).*)'

# A fork whose child returns into the host: that child ends at once, so
# every query is asked and answered once, in the lines and in the
# transcript, and the run fails.
build fork_returns "" "#include <unistd.h>
$info" "$init" \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)m; (void)len; if (b->playerid == 3) fork(); }'
run fork_returns --json ./fork_returns.so "1 2 A" "3 4 B" "5 6 C"
expect_last fork_returns 3 \
    'plughost: the plugin (forked, and its call returned into the host in process [0-9]+ in the ban hook, query 2; that process was ended at once, before it could run the session again|left a process running after the session, which plughost killed: process [0-9]+ .*)'
for query in A B C; do
    [ "$(grep -c "ban query: player \"$query\"" fork_returns.err)" = 1 ] ||
        fail "fork_returns: query $query not asked once: $(cat fork_returns.err)"
done
[ "$(grep -c '"event":"query"' fork_returns.out)" = 3 ] ||
    fail "fork_returns: not 3 query events: $(cat fork_returns.out)"

# A daemon of the plugin's that holds plughost's output: a reader of the
# output does not wait for it, and no process is left behind.
build daemon "" "#include <unistd.h>
$info" \
    'int32_t OnInit(void) { if (fork() == 0) { setsid(); if (fork() == 0) sleep(30); _exit(0); } return 0; }' \
    "$hook"
started=$(date +%s)
{ (st=0 && "$plughost" ./daemon.so "1 2 A" 2> daemon.err || st=$? && echo $st > daemon.status) |
    cat > daemon.out; } 2> /dev/null
status=$(cat daemon.status)
[ $(($(date +%s) - started)) -lt 10 ] || fail "daemon: the reader waited for the plugin's process"
expect_last daemon 3 \
    'plughost: the plugin left a process running after the session, which plughost killed: process [0-9]+ "[^"]+"'
left=$(sed -n 's/.*killed: process \([0-9]*\) .*/\1/p' daemon.err)
[ -n "$left" ] && [ ! -e "/proc/$left" ] || fail "daemon: process '$left' still there"

# plughost stopped from outside, as a CI step's timeout stops it, ends the
# session and the plugin's daemon before it ends by the signal.
build stopped "" "#include <stdio.h>
#include <unistd.h>
$info" \
    'int32_t OnInit(void) { if (fork() == 0) { setsid(); if (fork() == 0) { FILE *f = fopen("stopped.pid", "w"); fprintf(f, "%d\n", (int)getpid()); fclose(f); sleep(30); } _exit(0); } return 0; }' \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; (void)m; (void)len; sleep(5); }'
"$plughost" ./stopped.so "1 2 A" > stopped.out 2> stopped.err &
plughost_pid=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -s stopped.pid ] && break
    sleep 0.2
done
kill -TERM "$plughost_pid"
status=0
wait "$plughost_pid" || status=$?
left=$(cat stopped.pid 2> /dev/null || true)
[ "$status" = 143 ] || fail "stopped: status $status, expected 143 (SIGTERM): $(cat stopped.err)"
[ -n "$left" ] && [ ! -e "/proc/$left" ] || fail "stopped: the plugin's process '$left' is still there"

# The sanitized plugins are gcc's, which name their runtime as a library they
# need; a plughost itself built with a sanitizer has a runtime of its own,
# which a second one cannot join.
if "$cc" --version | grep -qi clang || nm -D "$plughost" | grep -q ' __asan_init'; then
    [ "$failed" = 0 ] || exit 1
    echo "hand_built_plugins: every plugin gave its lines and status; the sanitized ones" \
        "need gcc and a plughost without a sanitizer"
    exit 0
fi

# AddressSanitizer: a read past a table of the plugin's, reported by the
# sanitizer itself, with the plugin's frame, then told by the watch.
build asan_overread -fsanitize=address "$info" "$init" \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)m; (void)len; volatile unsigned i = (unsigned)b->playerid; Plugin_Printf("%d\n", table[i]); }'
run asan_overread ./asan_overread.so "1 2 A" "8 2 B"
expect_last asan_overread 3 \
    'plughost: AddressSanitizer stopped the plugin in the ban hook, query 2: a global-buffer-overflow, as its report above says'
expect_in asan_overread "ERROR: AddressSanitizer: global-buffer-overflow"
expect_in asan_overread "in OnPlayerGetBanStatus"
grep -q "does not come first" asan_overread.err && fail "asan_overread: the runtime was not preloaded"
# A preload of the user's own is kept, after the runtime, which must be
# first: its constructor's line comes in the process that has the runtime,
# and the sanitizer does not complain.
cat > own_preload.c <<'PRELOAD'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>
__attribute__((constructor)) static void Told(void)
{
    if (dlsym(RTLD_DEFAULT, "__asan_init") != 0)
        write(2, "[Preload] here\n", 15);
}
PRELOAD
"$cc" -m32 -shared -fPIC -o own_preload.so own_preload.c
status=0
{ (LD_PRELOAD=$work/own_preload.so exec "$plughost" ./asan_overread.so "1 2 A" "8 2 B" > asan_preload.out 2> asan_preload.err) ||
    status=$?; } 2> /dev/null
expect_in asan_preload "[Preload] here"
expect_last asan_preload 3 \
    'plughost: AddressSanitizer stopped the plugin in the ban hook, query 2: a global-buffer-overflow, as its report above says'
grep -q "does not come first" asan_preload.err && fail "asan_preload: the runtime came after the user's preload"

# A write past the reason buffer: the guard after it is poisoned, so the
# sanitizer stops the plugin at the write, in the plugin's frame, and
# plughost's line names the buffer.
build asan_past_reason -fsanitize=address "$info" "$init" \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; for (int32_t i = 0; i < len + 16; i++) m[i] = 120; }'
run asan_past_reason ./asan_past_reason.so "1 2 A"
expect_last asan_past_reason 3 \
    "plughost: the plugin went past the 1024-byte reason buffer in the ban hook, query 1, to 1 byte past its end, as AddressSanitizer's report of a use-after-poison above says"
expect_in asan_past_reason "ERROR: AddressSanitizer: use-after-poison"
expect_in asan_past_reason "in OnPlayerGetBanStatus $work/asan_past_reason.c"

# Its leak check at the end names the plugin's frames: the plugin is still
# mapped then.  A leak has a status of its own, not the sanitizer's 1.
build asan_leak -fsanitize=address "$info" \
    'int32_t OnInit(void) { kept = malloc(10); kept = 0; return 0; }' "$hook"
run asan_leak ./asan_leak.so "1 2 A"
expect_last asan_leak 7 'plughost: LeakSanitizer found memory the plugin leaked, as its report above says'
expect_in asan_leak "ERROR: LeakSanitizer: detected memory leaks"
expect_in asan_leak "in OnInit $work/asan_leak.c"
grep -q '^plughost: done: 0 refused, 1 allowed$' asan_leak.out || fail "asan_leak: no tally"

# Undefined behaviour, which its sanitizer reports and goes on from: told,
# and a failure with a status of its own under --strict.
build ubsan_overflow -fsanitize=undefined "$info" \
    'int32_t OnInit(void) { volatile int big = 2147483647; volatile int sum = big + 1; (void)sum; return 0; }' \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; (void)m; (void)len; volatile int small = -2147483647 - 1; volatile int less = small - 1; (void)less; }'
run ubsan_overflow ./ubsan_overflow.so
expect_last ubsan_overflow 0 \
    'plughost: UndefinedBehaviorSanitizer found undefined behaviour in the plugin: ubsan_overflow\.c:[0-9]+:[0-9]+: runtime error: signed integer overflow: 2147483647 \+ 1 .*'
run ubsan_twice ./ubsan_overflow.so "1 2 A"
expect_last ubsan_twice 0 \
    'plughost: UndefinedBehaviorSanitizer found undefined behaviour in the plugin 2 times, the first: ubsan_overflow\.c:[0-9]+:[0-9]+: runtime error: signed integer overflow: 2147483647 \+ 1 .*'
run ubsan_strict --strict ./ubsan_overflow.so "1 2 A"
expect_last ubsan_strict 7 'plughost: UndefinedBehaviorSanitizer found undefined behaviour in the plugin .*'

# clang's sanitized shared objects name no runtime: refused with the
# runtime to preload, and run once it is.
if command -v clang > /dev/null 2>&1; then
    gcc_cc=$cc cc=clang
    build clang_asan -fsanitize=address "$info" "$init" \
        'void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)m; (void)len; volatile unsigned i = (unsigned)b->playerid; Plugin_Printf("%d\n", table[i]); }'
    cc=$gcc_cc
    run clang_asan ./clang_asan.so "1 2 A" "8 2 B"
    expect_last clang_asan 3 \
        'plughost: refusing the plugin: it was built with AddressSanitizer but names no runtime of it, as clang builds a shared object; preload the runtime, LD_PRELOAD="\$\(clang -m32 -print-file-name=libclang_rt\.asan-i386\.so\)" plughost \.\.\., or build the plugin with -shared-libsan'
    runtime=$(clang -m32 -print-file-name=libclang_rt.asan-i386.so)
    status=0
    { (LD_PRELOAD=$runtime exec "$plughost" ./clang_asan.so "1 2 A" "8 2 B" > clang_asan_run.out 2> clang_asan_run.err) || status=$?; } 2> /dev/null
    expect_last clang_asan_run 3 \
        'plughost: AddressSanitizer stopped the plugin in the ban hook, query 2: a global-buffer-overflow, as its report above says'
fi

[ "$failed" = 0 ] || exit 1
echo "hand_built_plugins: every plugin gave its lines and status"
