#!/bin/sh
# Plugins built against the host's headers with the entry points defined
# rightly and wrongly, in C and in C++: each right one must compile, each
# wrong one must fail to, with the compiler naming the entry point, so that a
# wrong signature never reaches a host.  A C++ definition the headers give C
# linkage to must come out under its plain name, and the three must be what a
# plugin built with hidden visibility exports.
#
#   sh entry_point_types.sh CC CXX HEADERS_DIR
set -eu

if [ $# -ne 3 ]; then
    echo "usage: entry_point_types.sh CC CXX HEADERS_DIR" >&2
    exit 2
fi
cc=$1 cxx=$2 headers=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The right definitions, in C; a case replaces one of them.
info='void OnInfoRequest(pluginInfo_t *info) { info->handlerVersion.major = 4; }'
init='int32_t OnInit(void) { return 0; }'
hook='void OnPlayerGetBanStatus(baninfo_t *b, char *m, int32_t len) { (void)b; (void)m; (void)len; }'

failed=0
count=0

# check NAME LANG EXPECT NAMED INFO INIT HOOK: builds a plugin of the three
# definitions in LANG (c or c++); EXPECT is "builds" or "fails", and a failure
# must name NAMED.
check() {
    name=$1 lang=$2 expect=$3 named=$4
    count=$((count + 1))
    src="$work/$name.$([ "$lang" = c ] && echo c || echo cpp)"
    {
        echo '#include "plugin_declarations.h"'
        printf '%s\n%s\n%s\n' "$5" "$6" "$7"
    } > "$src"
    compiler=$cc
    [ "$lang" = c ] || compiler=$cxx
    if "$compiler" -m32 -fPIC -fvisibility=hidden -Wall -Wextra -Werror -I "$headers" \
        -c "$src" -o "$work/$name.o" 2> "$work/$name.err"; then
        built=builds
    else
        built=fails
    fi
    if [ "$built" != "$expect" ]; then
        echo "entry_point_types: $name $built, expected it to be $expect:" >&2
        cat "$src" "$work/$name.err" >&2
        failed=1
    elif [ "$built" = fails ] && ! grep -q "$named" "$work/$name.err"; then
        echo "entry_point_types: $name fails without naming $named:" >&2
        cat "$work/$name.err" >&2
        failed=1
    fi
}

# exports OBJECT: the names a plugin linked from OBJECT with hidden
# visibility exports, one a line.
exports() {
    "$cc" -m32 -shared -o "$1.so" "$1" &&
        nm -D --defined-only "$1.so" | awk '{ print $3 }' | sort
}

check right_c c builds - "$info" "$init" "$hook"
check init_without_result c fails OnInit "$info" 'void OnInit(void) {}' "$hook"
check hook_with_result c fails OnPlayerGetBanStatus "$info" "$init" \
    'int OnPlayerGetBanStatus(baninfo_t *b) { (void)b; return 0; }'
check hook_with_unsigned_size c fails OnPlayerGetBanStatus "$info" "$init" \
    'void OnPlayerGetBanStatus(baninfo_t *b, char *m, unsigned len) { (void)b; (void)m; (void)len; }'
check info_by_value c fails OnInfoRequest 'void OnInfoRequest(pluginInfo_t info) { (void)info; }' \
    "$init" "$hook"
check init_with_argument c fails OnInit "$info" 'int32_t OnInit(int reload) { return reload; }' "$hook"

check right_cxx c++ builds - "extern \"C\" $info" "extern \"C\" $init" "extern \"C\" $hook"
# The headers' extern "C" carries over to a definition that does not repeat it.
check right_cxx_without_extern_c c++ builds - "$info" "$init" "$hook"
check cxx_init_without_result c++ fails OnInit "$info" 'extern "C" void OnInit(void) {}' "$hook"
check cxx_init_without_result_or_extern_c c++ fails OnInit "$info" 'void OnInit(void) {}' "$hook"
check cxx_hook_with_result c++ fails OnPlayerGetBanStatus "$info" "$init" \
    'extern "C" int OnPlayerGetBanStatus(baninfo_t *b) { (void)b; return 0; }'

if [ "$failed" = 0 ]; then
    for object in right_c right_cxx right_cxx_without_extern_c; do
        got=$(exports "$work/$object.o" | tr '\n' ' ')
        if [ "$got" != "OnInfoRequest OnInit OnPlayerGetBanStatus " ]; then
            echo "entry_point_types: $object defines $got" >&2
            failed=1
        fi
    done
fi

[ "$failed" = 0 ] || exit 1
echo "entry_point_types: $count plugins built or refused as expected"
