// Plain libc versions of the ban query and the list load, and the least work
// each could do.
#include "baseline.h"

#include <strings.h>

#include <cstring>

#include "console_lines.h"
#include "function_declarations.h"

namespace bench
{
namespace
{

// Answers ban queries from one static table of 64-byte entries, which is filled either from a
// vector or from the list file. Both ban hooks run the same Screen() and differ only in the scan
// they hand it, so the host calls around the two scans are alike. A scan reads just the first
// tableCount entries, so the table must be filled before a hook is asked. The read-only load
// leaves the table untouched.
enum { kMaxEntries = 1024, kEntrySize = 64, kLineSize = 256, kIdTextSize = 128 };

const char kListFile[] = "guidblocklist.txt";

char table[kMaxEntries][kEntrySize];
int32_t tableCount;

bool ListedByStrcasecmp(const char *idText)
{
    // SetBaselineList() can store an empty entry, which an empty ID text would otherwise match.
    if (idText[0] == '\0')
        return false;
    for (int32_t i = 0; i < tableCount; i++) {
        if (strcasecmp(table[i], idText) == 0)
            return true;
    }
    return false;
}

bool RawEqual(const char *entry, const char *padded)
{
    // Both sides are zero-filled to 64 bytes, so equal words mean equal texts. Two 17-digit IDs
    // that share exactly 13 digits differ in the fourth word, bytes 12 to 15, and the other twelve
    // words are not read.
    for (size_t at = 0; at < kEntrySize; at += sizeof(uint32_t)) {
        uint32_t a;
        uint32_t b;
        std::memcpy(&a, entry + at, sizeof a);
        std::memcpy(&b, padded + at, sizeof b);
        if (a != b)
            return false;
    }
    return true;
}

bool ListedByRawWords(const char *idText)
{
    // An entry holds at most 63 characters; cutting a longer text to fit could make it match an
    // entry that is only its beginning.
    if (idText[0] == '\0' || std::strlen(idText) >= kEntrySize)
        return false;
    char padded[kEntrySize];
    std::strncpy(padded, idText, sizeof padded - 1);
    padded[sizeof padded - 1] = '\0';
    for (int32_t i = 0; i < tableCount; i++) {
        if (RawEqual(table[i], padded))
            return true;
    }
    return false;
}

void Refuse(const baninfo_t *baninfo, char *message, int32_t len, const char *idText)
{
    // len must be at least 1, since len - 1 is both the copy limit and the index of the NUL.
    std::strncpy(message, consolelines::kRefusal, static_cast<size_t>(len - 1));
    message[len - 1] = '\0';
    Plugin_Printf("refused '%s' (%s)\n", baninfo->playername, idText);
}

// The ban hook's host calls around a scan: both IDs rendered, and a refusal
// for the first one listed.
void Screen(baninfo_t *baninfo, char *message, int32_t len, bool (*listed)(const char *))
{
    char idText[kIdTextSize];
    Plugin_SteamIDToString(baninfo->playerid, idText, sizeof idText);
    if (listed(idText)) {
        Refuse(baninfo, message, len, idText);
        // Returning here leaves the second ID unrendered and gives a player listed twice one
        // refusal.
        return;
    }
    Plugin_SteamIDToString(baninfo->steamid, idText, sizeof idText);
    if (listed(idText))
        Refuse(baninfo, message, len, idText);
}

bool IsTrailingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void StoreLine(char *buf)
{
    char *line = buf + std::strspn(buf, " \t");
    size_t len = std::strlen(line);
    // For "  ab \r\n" line starts at the "a" with len 5, and the walk stops at 2. A line of blanks
    // alone reaches 0, where the len test ends the walk.
    while (len > 0 && IsTrailingBlank(line[len - 1]))
        len--;
    line[len] = '\0';
    // Tested after trimming, so indented comments are skipped too.
    if (line[0] == '\0' || line[0] == '#' || line[0] == '/')
        return;
    std::strncpy(table[tableCount], line, kEntrySize - 1);
    table[tableCount][kEntrySize - 1] = '\0';
    tableCount++;
}

} // namespace

void SetBaselineList(const std::vector<std::string> &entries)
{
    tableCount = 0;
    for (const std::string &entry : entries) {
        if (tableCount == kMaxEntries)
            break;
        std::strncpy(table[tableCount], entry.c_str(), kEntrySize - 1);
        table[tableCount][kEntrySize - 1] = '\0';
        tableCount++;
    }
}

void BaselineBanHook(baninfo_t *baninfo, char *message, int32_t len)
{
    Screen(baninfo, message, len, ListedByStrcasecmp);
}

void TouchOnlyBanHook(baninfo_t *baninfo, char *message, int32_t len)
{
    Screen(baninfo, message, len, ListedByRawWords);
}

int32_t BaselineReadOnlyInit()
{
    fileHandle_t file = 0;
    Plugin_FS_SV_FOpenFileRead(kListFile, &file);
    if (file == 0)
        return 0;
    Plugin_Printf("loading '%s'\n", kListFile);

    char buf[kLineSize];
    int32_t lines = 0;
    while (lines < kMaxEntries) {
        int32_t read = Plugin_FS_ReadLine(buf, sizeof buf, file);
        if (read == 0 || read == -1)
            break;
        lines++;
    }

    Plugin_FS_FCloseFile(file);
    Plugin_Printf("loaded %d\n", lines);
    Plugin_Printf("ready '%s'\n", kListFile);
    return lines;
}

int32_t BaselineLibcLoaderInit()
{
    tableCount = 0;
    fileHandle_t file = 0;
    Plugin_FS_SV_FOpenFileRead(kListFile, &file);
    if (file == 0) {
        Plugin_Printf("'%s' not found\n", kListFile);
        return 0;
    }
    Plugin_Printf("loading '%s'\n", kListFile);

    char buf[kLineSize];
    // Room is checked before each read because StoreLine() does not check it. Skipped lines use up
    // no room, so more than 1024 lines may be read.
    while (tableCount < kMaxEntries) {
        int32_t read = Plugin_FS_ReadLine(buf, sizeof buf, file);
        if (read == 0)
            break;
        // Entries stored before the error stay in force, and the file is still closed below.
        if (read == -1) {
            Plugin_PrintError("error reading '%s'\n", kListFile);
            break;
        }
        buf[sizeof buf - 1] = '\0';
        StoreLine(buf);
    }

    Plugin_FS_FCloseFile(file);
    Plugin_Printf("loaded %d\n", tableCount);
    Plugin_Printf("ready '%s'\n", kListFile);
    return tableCount;
}

} // namespace bench
