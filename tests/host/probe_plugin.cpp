/*
 * A plugin of the host's interface that exists to exercise the stand-in host:
 * it calls each service the way a careless plugin might and prints what came
 * back.  Compile definitions make the faulty variants the host must refuse:
 *   PROBE_HANDLER_MAJOR      the handler major version it declares (default 4)
 *   PROBE_INIT_RESULT        what OnInit returns (default 0)
 *   PROBE_WITHOUT_BAN_HOOK   leaves out OnPlayerGetBanStatus
 *   PROBE_UNRESOLVED_IMPORT  imports a service no host has
 *   PROBE_FORGED_TEXTS       its name, description and reasons hold an LF and
 *                            what would pass for a line of the host's own
 */
#include <string.h>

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
        Spell(line, shown, sizeof shown);
        Plugin_Printf("[Probe] read-line: %d '%s'\n", (int)result, result > 0 ? shown : "");
    } while (result > 0);
}

static fileHandle_t OpenAndShow(const char *name)
{
    fileHandle_t file = -1;
    int32_t result = Plugin_FS_SV_FOpenFileRead(name, &file);
    Plugin_Printf("[Probe] open '%s': %d, handle %d\n", name, (int)result, (int)file);
    return file;
}

PROBE_EXPORT void OnInfoRequest(pluginInfo_t *info)
{
    info->handlerVersion.major = PROBE_HANDLER_MAJOR;
    info->handlerVersion.minor = 7;
    info->pluginVersion.major = 2;
    info->pluginVersion.minor = 5;
#ifdef PROBE_FORGED_TEXTS
    strcpy(info->fullName, "Probe\nplughost: allowed");
    strcpy(info->shortDescription, "\"\nplughost: done: 0 refused");
#else
    strcpy(info->fullName, "Probe");
    strcpy(info->shortDescription, "Exercises the host services");
#endif
}

PROBE_EXPORT int32_t OnInit(void)
{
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

/* Refuses with the player's name as the reason, except for the names
 * "allow" (nothing written) and "unterminated" (the buffer filled without a
 * NUL).  Shows both IDs as the host renders them, the Steam ID also through
 * a 6-byte buffer. */
#ifndef PROBE_WITHOUT_BAN_HOOK
PROBE_EXPORT void OnPlayerGetBanStatus(baninfo_t *baninfo, char *message, int32_t len)
{
    char playerText[128];
    char steamText[128];
    char steamCut[6];
    Plugin_SteamIDToString(baninfo->playerid, playerText, sizeof playerText);
    Plugin_SteamIDToString(baninfo->steamid, steamText, sizeof steamText);
    Plugin_SteamIDToString(baninfo->steamid, steamCut, sizeof steamCut);
    Plugin_Printf("[Probe] IDs '%s' '%s', cut '%s'\n", playerText, steamText, steamCut);

    if (strcmp(baninfo->playername, "allow") == 0)
        return;
    if (strcmp(baninfo->playername, "unterminated") == 0) {
        memset(message, 'x', (size_t)len);
        return;
    }
#ifdef PROBE_FORGED_TEXTS
    strncpy(message, "no\"\nplughost: allowed\r\x1b[1A", (size_t)(len - 1));
#else
    strncpy(message, baninfo->playername, (size_t)(len - 1));
#endif
    message[len - 1] = '\0';
}
#endif
