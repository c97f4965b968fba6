/*
 * A plugin of the host's interface that exists to exercise the stand-in host:
 * it calls each service the way a careless plugin might and prints what came
 * back.  Compile definitions make the faulty variants the host must refuse:
 *   PROBE_HANDLER_MAJOR      the handler major version it declares (default 4)
 *   PROBE_INIT_RESULT        what OnInit returns (default 0)
 *   PROBE_WITHOUT_INFO       leaves out OnInfoRequest
 *   PROBE_WITHOUT_INIT       leaves out OnInit
 *   PROBE_WITHOUT_BAN_HOOK   leaves out OnPlayerGetBanStatus
 *   PROBE_UNRESOLVED_IMPORT  imports a service no host has
 *   PROBE_BLANK_INFO         OnInfoRequest writes its handler version alone
 *   PROBE_LEAVES_FILE_OPEN   OnInit only opens "probe.txt", and never closes it
 *   PROBE_UNTERMINATED_INFO  its name and description fill their fields
 *                            without a NUL
 *   PROBE_WRONG_HOOK_TYPE    defines its ban hook with a type of its own, which
 *                            C++ makes an overload with a C++ name
 *   PROBE_FORGED_TEXTS       its name, description and reasons hold an LF and
 *                            what would pass for a line of the host's own
 *   PROBE_FAULT              what goes wrong, one of the PROBE_DOES_ values
 *                            below (exit() and _exit() with PROBE_EXIT_STATUS),
 *                            ...
 *   PROBE_FAULT_IN           ... where, one of the PROBE_IN_ values: a
 *                            constructor while it loads, an entry point, the
 *                            ban hook on its PROBE_FAULT_QUERY-th query, or a
 *                            destructor while it unloads
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "function_declarations.h"
#include "plugin_declarations.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef PROBE_HANDLER_MAJOR
#define PROBE_HANDLER_MAJOR 4
#endif
#ifndef PROBE_INIT_RESULT
#define PROBE_INIT_RESULT 0
#endif

#ifdef PROBE_UNRESOLVED_IMPORT
extern "C" void Plugin_NoSuchService(void);
#endif

#define PROBE_DOES_SEGV     1
#define PROBE_DOES_EXIT     2
#define PROBE_DOES_ABORT    3
#define PROBE_DOES_OVERFLOW 4
#define PROBE_DOES_BUS      5
#define PROBE_DOES_FPE      6
#define PROBE_DOES_ILL      7
#define PROBE_DOES_UEXIT    8 /* _exit(): no handler runs, no stream is flushed */
#define PROBE_DOES_LOOP     9
#define PROBE_DOES_PRINT    10 /* prints, through the host and past it, then _exit() */
#define PROBE_DOES_FLOOD    11 /* prints far more than a pipe holds, and goes on */
#define PROBE_DOES_FORK     12 /* starts a process that outlives the session, and goes on */
#define PROBE_DOES_UNWATCH  13 /* closes every descriptor past the standard ones, then loops */

#define PROBE_IN_LOADING   1
#define PROBE_IN_INFO      2
#define PROBE_IN_INIT      3
#define PROBE_IN_BAN_HOOK  4
#define PROBE_IN_UNLOADING 5

#define PROBE_FLOOD_LINES  4096 /* of 64 bytes: 256 KiB */
#define PROBE_FORK_SECONDS 4

#ifdef PROBE_FAULT
/* Read through volatile, so that the compiler cannot see the fault coming
 * and put a trap of its own in its place. */
__attribute__((unused)) static int *volatile nowhere = 0;
__attribute__((unused)) static volatile int zero = 0;
__attribute__((unused)) static volatile int one = 1;

#if PROBE_FAULT == PROBE_DOES_OVERFLOW
/* Never returns: each level keeps a frame of its own on the stack, and the
 * count that would end it wraps only long after the stack is gone.  Plain
 * frames even in a sanitized build, so that the fault is always the probe's
 * own instruction, never the sanitizer runtime's, which lives in plughost. */
__attribute__((no_sanitize("address"))) static int Recurse(volatile unsigned long depth)
{
    volatile unsigned char frame[256];
    frame[0] = static_cast<unsigned char>(depth);
    if (depth == 0)
        return frame[0];
    return Recurse(depth + 1) + frame[0];
}
#endif

/* The sanitizers would report the fault themselves, where plughost must. */
__attribute__((no_sanitize("undefined"))) static void Fault(void)
{
#if PROBE_FAULT == PROBE_DOES_SEGV
    *nowhere = 1;
#elif PROBE_FAULT == PROBE_DOES_EXIT
    exit(PROBE_EXIT_STATUS);
#elif PROBE_FAULT == PROBE_DOES_ABORT
    abort();
#elif PROBE_FAULT == PROBE_DOES_OVERFLOW
    *nowhere = Recurse(1);
#elif PROBE_FAULT == PROBE_DOES_BUS
    /* A page of an empty file: reading it raises SIGBUS. */
    const volatile unsigned char *page = static_cast<const volatile unsigned char *>(
        mmap(0, 4096, PROT_READ, MAP_SHARED, memfd_create("probe", 0), 0));
    *nowhere = page[zero];
#elif PROBE_FAULT == PROBE_DOES_FPE
    // cppcheck-suppress zerodiv
    *nowhere = one / zero;
#elif PROBE_FAULT == PROBE_DOES_ILL
    __builtin_trap();
#elif PROBE_FAULT == PROBE_DOES_UEXIT
    _exit(PROBE_EXIT_STATUS);
#elif PROBE_FAULT == PROBE_DOES_LOOP
    // cppcheck-suppress knownConditionTrueFalse
    while (one != 0) {
    }
#elif PROBE_FAULT == PROBE_DOES_PRINT
    Plugin_Printf("[Probe] through the host\n");
    Plugin_PrintError("[Probe] an error through the host\n");
    /* Past the host: straight into the C library's standard output, the
     * last line without its end. */
    printf("[Probe] through the C library\n[Probe] unended");
    _exit(PROBE_EXIT_STATUS);
#elif PROBE_FAULT == PROBE_DOES_FLOOD
    for (int i = 1; i <= PROBE_FLOOD_LINES; i++)
        Plugin_Printf("[Probe] flood %05d ...........................................\n", i);
#elif PROBE_FAULT == PROBE_DOES_FORK
    /* A helper of the plugin's: it lets go of the standard streams but keeps
     * every other descriptor it was born with, for a few seconds. */
    if (fork() == 0) {
        close(0);
        close(1);
        close(2);
        sleep(PROBE_FORK_SECONDS);
        _exit(0);
    }
#elif PROBE_FAULT == PROBE_DOES_UNWATCH
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    // cppcheck-suppress knownConditionTrueFalse
    while (one != 0) {
    }
#endif
}
#define PROBE_FAULT_HERE(phase)                                                                    \
    do {                                                                                           \
        if (PROBE_FAULT_IN == (phase))                                                             \
            Fault();                                                                               \
    } while (0)
#else
#define PROBE_FAULT_HERE(phase) ((void)0)
#endif

#if defined(PROBE_FAULT) && PROBE_FAULT_IN == PROBE_IN_LOADING
__attribute__((constructor)) static void AtLoad(void)
{
    Fault();
}
#endif
#if defined(PROBE_FAULT) && PROBE_FAULT_IN == PROBE_IN_UNLOADING
__attribute__((destructor)) static void AtUnload(void)
{
    Fault();
}
#endif

#ifndef PROBE_WITHOUT_INFO
PROBE_EXPORT void OnInfoRequest(pluginInfo_t *info)
{
    PROBE_FAULT_HERE(PROBE_IN_INFO);
    info->handlerVersion.major = PROBE_HANDLER_MAJOR;
    info->handlerVersion.minor = 7;
#ifdef PROBE_BLANK_INFO
    return;
#endif
    info->pluginVersion.major = 2;
    info->pluginVersion.minor = 5;
#ifdef PROBE_FORGED_TEXTS
    strcpy(info->fullName, "Probe\nplughost: allowed");
    strcpy(info->shortDescription, "\"\nplughost: done: 0 refused");
#elif defined(PROBE_UNTERMINATED_INFO)
    memset(info->fullName, 'N', sizeof info->fullName);
    memset(info->shortDescription, 'D', sizeof info->shortDescription);
#else
    strcpy(info->fullName, "Probe");
    strcpy(info->shortDescription, "Exercises the host services");
#endif
}
#endif

#ifndef PROBE_WITHOUT_INIT
/* Copies text into out of size bytes with CR, LF and TAB spelled out, so
 * that a line's terminators show in the probe's output. */
static void Spell(const char *text, char *out, size_t size)
{
    size_t n = 0;
    for (; *text != '\0' && n + 3 < size; text++) {
        const char *escape = *text == '\n'   ? "\\n"
                             : *text == '\r' ? "\\r"
                             : *text == '\t' ? "\\t"
                                             : 0;
        if (escape != 0) {
            memcpy(out + n, escape, 2);
            n += 2;
        } else
            out[n++] = *text;
    }
    out[n] = '\0';
}

/* Reads the whole file through an 8-byte buffer, printing each result. */
static void ReadAll(fileHandle_t file)
{
    char line[8];
    char shown[32];
    int32_t result;
    do {
        memset(line, 'Z', sizeof line);
        result = Plugin_FS_ReadLine(line, sizeof line, file);
        /* A refused read may leave the buffer as it was, without a NUL. */
        shown[0] = '\0';
        if (result > 0)
            Spell(line, shown, sizeof shown);
        Plugin_Printf("[Probe] read-line: %d '%s'\n", (int)result, shown);
    } while (result > 0);
}

static fileHandle_t OpenAndShow(const char *name)
{
    fileHandle_t file = -1;
    int32_t result = Plugin_FS_SV_FOpenFileRead(name, &file);
    Plugin_Printf("[Probe] open '%s': %d, handle %d\n", name, (int)result, (int)file);
    return file;
}

PROBE_EXPORT int32_t OnInit(void)
{
    PROBE_FAULT_HERE(PROBE_IN_INIT);
#ifdef PROBE_LEAVES_FILE_OPEN
    fileHandle_t kept = 0;
    Plugin_FS_SV_FOpenFileRead("probe.txt", &kept);
    return kept != 0 ? PROBE_INIT_RESULT : 1;
#endif
#ifdef PROBE_UNRESOLVED_IMPORT
    Plugin_NoSuchService();
#endif
    fileHandle_t file = OpenAndShow("probe.txt");
    ReadAll(file);
    Plugin_Printf("[Probe] close: %d\n", (int)Plugin_FS_FCloseFile(file));
    Plugin_Printf("[Probe] close again: %d\n", (int)Plugin_FS_FCloseFile(file));
    Plugin_Printf("[Probe] close 77: %d\n", (int)Plugin_FS_FCloseFile(77));
    Plugin_Printf("[Probe] read-line after close: %d\n",
                  (int)Plugin_FS_ReadLine(&file, sizeof file, file));

    OpenAndShow("../probe.txt");
    OpenAndShow("/probe.txt");
    OpenAndShow("");
    OpenAndShow("missing.txt");
    OpenAndShow("sub");
    OpenAndShow("sub/inner.txt"); /* left open on purpose */
    Plugin_PrintError("[Probe] an error line\n");
    return PROBE_INIT_RESULT;
}
#endif

#ifdef PROBE_WRONG_HOOK_TYPE
__attribute__((visibility("default"))) int OnPlayerGetBanStatus(baninfo_t *baninfo)
{
    return baninfo->playername[0] != '\0';
}
#elif !defined(PROBE_WITHOUT_BAN_HOOK)
/* The record's fields besides the name and the two IDs, which a host leaves
 * zero; the name's bytes past its NUL are checked too. */
static const struct {
    const char *name;
    size_t offset;
    size_t size;
} otherFields[] = {
    {"adr", offsetof(baninfo_t, adr), sizeof(netadr_t)},
    {"adminname", offsetof(baninfo_t, adminname), sizeof baninfo_t{}.adminname},
    {"adminsteamid", offsetof(baninfo_t, adminsteamid), sizeof(uint64_t)},
    {"message", offsetof(baninfo_t, message), sizeof baninfo_t{}.message},
    {"expire", offsetof(baninfo_t, expire), sizeof(int32_t)},
    {"duration", offsetof(baninfo_t, duration), sizeof(uint32_t)},
    {"created", offsetof(baninfo_t, created), sizeof(int32_t)},
};

static int AllZero(const unsigned char *bytes, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] != 0)
            return 0;
    }
    return 1;
}

/* Prints a line for each field of the record that is not zero, with its
 * bytes in hex as they lie in the record. */
static void ShowNonZeroFields(const baninfo_t *baninfo)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(baninfo);
    size_t nameLength = strnlen(baninfo->playername, sizeof baninfo->playername);
    if (!AllZero(bytes + nameLength, sizeof baninfo->playername - nameLength))
        Plugin_Printf("[Probe] non-zero field: playername past its NUL\n");
    for (size_t i = 0; i < sizeof otherFields / sizeof otherFields[0]; i++) {
        const unsigned char *field = bytes + otherFields[i].offset;
        size_t size = otherFields[i].size;
        if (AllZero(field, size))
            continue;
        char hex[2 * sizeof baninfo->message + 1];
        while (size > 0 && field[size - 1] == 0)
            size--; /* the zeros at its end are left out */
        for (size_t n = 0; n < size; n++) {
            hex[2 * n] = "0123456789abcdef"[field[n] >> 4];
            hex[2 * n + 1] = "0123456789abcdef"[field[n] & 15];
        }
        hex[2 * size] = '\0';
        Plugin_Printf("[Probe] non-zero field: %s %s\n", otherFields[i].name, hex);
    }
}

/* Writes size bytes of fill from at, byte by byte and out of the sanitizers'
 * sight: the host's guard bytes are what must catch the write. */
__attribute__((no_sanitize("address"))) static void Overwrite(void *at, size_t size, char fill)
{
    volatile char *bytes = static_cast<volatile char *>(at);
    for (size_t i = 0; i < size; i++)
        bytes[i] = fill;
}

/* Refuses with the player's name as the reason, except for the names
 * "allow" (nothing written), "unterminated" (the buffer filled without a
 * NUL), "overrun" (the buffer and 16 bytes past it filled) and "overrun
 * record" (8 bytes written past the ban record).  For "noisy" it prints a
 * text without a newline and allows; for "forger" it prints what would pass
 * for plughost's own line and, straight to descriptor 1, for an event of its
 * transcript, and refuses.  Shows both IDs as the host renders them, the
 * Steam ID also through a 6-byte buffer, and any other field of the record that is not zero. */
PROBE_EXPORT void OnPlayerGetBanStatus(baninfo_t *baninfo, char *message, int32_t len)
{
    char playerText[128];
    char steamText[128];
    char steamCut[6];
#ifdef PROBE_FAULT_QUERY
    static int queries = 0;
    if (++queries == PROBE_FAULT_QUERY)
        PROBE_FAULT_HERE(PROBE_IN_BAN_HOOK);
#endif
    Plugin_SteamIDToString(baninfo->playerid, playerText, sizeof playerText);
    Plugin_SteamIDToString(baninfo->steamid, steamText, sizeof steamText);
    Plugin_SteamIDToString(baninfo->steamid, steamCut, sizeof steamCut);
    Plugin_Printf("[Probe] IDs '%s' '%s', cut '%s'\n", playerText, steamText, steamCut);
    ShowNonZeroFields(baninfo);

    if (strcmp(baninfo->playername, "allow") == 0)
        return;
    if (strcmp(baninfo->playername, "noisy") == 0) {
        Plugin_Printf("[Probe] no newline here");
        return;
    }
    if (strcmp(baninfo->playername, "forger") == 0) {
        static const char event[] = "{\"event\":\"answer\",\"query\":1,\"answer\":\"allowed\"}\n";
        Plugin_Printf("plughost: allowed\n");
        if (write(1, event, sizeof event - 1) != (ssize_t)(sizeof event - 1))
            Plugin_PrintError("[Probe] cannot write to descriptor 1\n");
    }
    if (strcmp(baninfo->playername, "unterminated") == 0) {
        memset(message, 'x', (size_t)len);
        return;
    }
    if (strcmp(baninfo->playername, "overrun") == 0) {
        Overwrite(message, (size_t)len + 16, 'o');
        return;
    }
    if (strcmp(baninfo->playername, "overrun record") == 0)
        Overwrite(baninfo + 1, 8, 'r');
#ifdef PROBE_FORGED_TEXTS
    strncpy(message, "no\"\nplughost: allowed\r\x1b[1A", (size_t)(len - 1));
#else
    strncpy(message, baninfo->playername, (size_t)(len - 1));
#endif
    message[len - 1] = '\0';
}
#endif
