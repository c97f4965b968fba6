/*
 * Kestrawl: refuses players whose player ID or Steam ID is listed, one ID per
 * line, in the operator's "guidblocklist.txt".
 */
#include <ctype.h>
#include <string.h>

#include "../function_declarations.h"
#include "../plugin_declarations.h"
#include "plugin_limits.h"

#define KESTRAWL_EXPORT extern "C" __attribute__((visibility("default")))

/* ------------------------------------------------------------- constants */

static const char BLOCKLIST_FILE[] = "guidblocklist.txt";
static const char REFUSAL_TEXT[] = "You are blocked from this server.";

/* ----------------------------------------------------------------- state */

/* Entries 0 .. blockedCount-1 are in force, in file order. */
static char blockedGuids[MAX_BLOCKED_GUIDS][GUID_FIELD_SIZE];
static int32_t blockedCount;

/* ------------------------------------------------------------- blocklist */

/* Removes leading spaces and tabs and trailing spaces, tabs, CR and LF from
 * str, in place. */
static void TrimString(char *str)
{
    char *start = str;
    while (*start == ' ' || *start == '\t')
        start++;
    if (start != str)
        memmove(str, start, strlen(start) + 1);

    size_t len = strlen(str);
    if (len == 0)
        return;
    char *end = str + len - 1;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        *end = '\0';
        if (end == str)
            break;
        end--;
    }
}

/* True when the first n bytes of s1 and s2 agree after mapping each through
 * lower, the lower-case table of the current locale.  Equal bytes need no
 * mapping. */
static int BytesEqualIgnoringCase(const char *s1, const char *s2, size_t n, const int32_t *lower)
{
    const unsigned char *p1 = (const unsigned char *)s1;
    const unsigned char *p2 = (const unsigned char *)s2;
    for (size_t i = 0; i < n; i++) {
        if (p1[i] != p2[i] && lower[p1[i]] != lower[p2[i]])
            return 0;
    }
    return 1;
}

/* True when an entry equals query, ignoring letter case.  Both are zero-padded
 * to GUID_FIELD_SIZE bytes, so they can be compared four bytes at a time, and
 * raw-equal words need no mapping.  From the first word that differs the rest
 * of the field goes through the table: past the end of both texts every byte
 * is zero in both, and only NUL maps to NUL, so comparing the padding as well
 * gives the answer of a walk that stops at the end of the texts. */
static int EntryMatches(const char *entry, const char *query, const int32_t *lower)
{
    for (size_t at = 0; at < GUID_FIELD_SIZE; at += sizeof(uint32_t)) {
        uint32_t a;
        uint32_t b;
        memcpy(&a, entry + at, sizeof a);
        memcpy(&b, query + at, sizeof b);
        if (a != b)
            return BytesEqualIgnoringCase(entry + at, query + at, GUID_FIELD_SIZE - at, lower);
    }
    return 1;
}

/* True when guid is a non-empty text equal, ignoring letter case, to an
 * entry in force.  The host asks for every joining player, so the scan is
 * the plugin's hot path: the query is padded like the entries once, and a
 * text that does not fit in an entry equals none.  The lower-case table is
 * the one tolower() reads (the C library's <ctype.h> looks it up the same
 * way); taking it once here spares every differing byte the call that finds
 * it, about a third of the cost of a miss. */
static qboolean IsGuidBlocked(const char *guid)
{
    size_t length = guid != NULL ? strlen(guid) : 0;
    if (length == 0 || length >= GUID_FIELD_SIZE)
        return qfalse;
    char query[GUID_FIELD_SIZE];
    strncpy(query, guid, sizeof query - 1);
    query[sizeof query - 1] = '\0';

    const int32_t *lower = *__ctype_tolower_loc();
    for (int i = 0; i < blockedCount; i++) {
        if (EntryMatches(blockedGuids[i], query, lower))
            return qtrue;
    }
    return qfalse;
}

/* Stores a trimmed line as the next entry unless it is blank or a comment. */
static void AddBlocklistLine(const char *line)
{
    if (line[0] == '\0' || line[0] == '#' || line[0] == '/')
        return;
    char *entry = blockedGuids[blockedCount];
    strncpy(entry, line, GUID_FIELD_SIZE - 1);
    entry[GUID_FIELD_SIZE - 1] = '\0';
    blockedCount++;
}

/* Replaces the list with the entries of the list file and reports the
 * outcome on the console.  Reading stops at end of file, at a read error or
 * once the table is full. */
static void LoadBlocklist(void)
{
    blockedCount = 0;

    fileHandle_t file = 0;
    Plugin_FS_SV_FOpenFileRead(BLOCKLIST_FILE, &file);
    if (file == 0) {
        Plugin_Printf("[Kestrawl] Blocklist file '%s' not found. Create it and "
                      "add GUIDs (one per line).\n",
                      BLOCKLIST_FILE);
        return;
    }
    Plugin_Printf("[Kestrawl] Loading blocklist from '%s'...\n", BLOCKLIST_FILE);

    char buf[LINE_BUFFER_SIZE];
    while (blockedCount < MAX_BLOCKED_GUIDS) {
        int32_t read = Plugin_FS_ReadLine(buf, sizeof buf, file);
        if (read == 0)
            break;
        if (read == -1) {
            Plugin_PrintError("[Kestrawl] Error reading blocklist file\n");
            break;
        }
        /* The host terminates the line; this keeps a host that does not
         * from sending the trim past the buffer. */
        buf[sizeof buf - 1] = '\0';
        TrimString(buf);
        AddBlocklistLine(buf);
    }

    Plugin_FS_FCloseFile(file);
    Plugin_Printf("[Kestrawl] Loaded %d blocked GUIDs\n", blockedCount);
}

/* ---------------------------------------------------------- screening */

/* Writes the refusal text into the host's reason buffer of len bytes, at
 * least one. */
static void WriteRefusal(char *message, int32_t len)
{
    strncpy(message, REFUSAL_TEXT, (size_t)(len - 1));
    message[len - 1] = '\0';
}

/* Renders id into the ID text buffer guidStr of ID_TEXT_SIZE bytes. */
static void RenderId(uint64_t id, char *guidStr)
{
    Plugin_SteamIDToString(id, guidStr, ID_TEXT_SIZE);
    guidStr[ID_TEXT_SIZE - 1] = '\0';
}

/* ---------------------------------------------------------- entry points */

KESTRAWL_EXPORT void OnInfoRequest(pluginInfo_t *info)
{
    if (info == NULL)
        return;

    info->handlerVersion.major = PLUGIN_HANDLER_VERSION_MAJOR;
    info->handlerVersion.minor = PLUGIN_HANDLER_VERSION_MINOR;

    strncpy(info->fullName, "Kestrawl", sizeof info->fullName - 1);
    info->fullName[sizeof info->fullName - 1] = '\0';

    strncpy(info->shortDescription, "Blocks players by GUID before map load",
            sizeof info->shortDescription - 1);
    info->shortDescription[sizeof info->shortDescription - 1] = '\0';

    info->pluginVersion.major = 1;
    info->pluginVersion.minor = 0;
}

KESTRAWL_EXPORT int32_t OnInit(void)
{
    LoadBlocklist();
    Plugin_Printf("[Kestrawl] Plugin loaded. Add GUIDs to '%s' (one per line)\n", BLOCKLIST_FILE);
    return 0;
}

/* Without a record or a reason buffer of at least one byte the plugin can
 * neither name nor refuse the player, so it leaves the decision to the host
 * and prints nothing. */
KESTRAWL_EXPORT void OnPlayerGetBanStatus(baninfo_t *baninfo, char *message, int32_t len)
{
    if (baninfo == NULL || message == NULL || len < 1)
        return;

    char guidStr[ID_TEXT_SIZE];

    RenderId(baninfo->playerid, guidStr);
    if (IsGuidBlocked(guidStr)) {
        WriteRefusal(message, len);
        Plugin_Printf("[Kestrawl] Blocked player '%s' (GUID: %s)\n", baninfo->playername, guidStr);
        return;
    }

    RenderId(baninfo->steamid, guidStr);
    if (IsGuidBlocked(guidStr)) {
        WriteRefusal(message, len);
        Plugin_Printf("[Kestrawl] Blocked player '%s' (SteamID: %s)\n", baninfo->playername,
                      guidStr);
    }
}
