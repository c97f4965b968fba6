// Plain libc versions of the ban query and the list load.
#include "baseline.h"

#include <strings.h>

#include <cstring>

#include "function_declarations.h"

namespace bench
{
namespace
{

enum { kMaxEntries = 1024, kEntrySize = 64, kLineSize = 256, kIdTextSize = 128 };

char table[kMaxEntries][kEntrySize];
int32_t tableCount;

bool IsListed(const char *idText)
{
    if (idText[0] == '\0')
        return false;
    for (int32_t i = 0; i < tableCount; i++) {
        if (strcasecmp(table[i], idText) == 0)
            return true;
    }
    return false;
}

void Refuse(const baninfo_t *baninfo, char *message, int32_t len, const char *idText)
{
    std::strncpy(message, "You are blocked from this server.", static_cast<size_t>(len - 1));
    message[len - 1] = '\0';
    Plugin_Printf("refused '%s' (%s)\n", baninfo->playername, idText);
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
    char idText[kIdTextSize];
    Plugin_SteamIDToString(baninfo->playerid, idText, sizeof idText);
    if (IsListed(idText)) {
        Refuse(baninfo, message, len, idText);
        return;
    }
    Plugin_SteamIDToString(baninfo->steamid, idText, sizeof idText);
    if (IsListed(idText))
        Refuse(baninfo, message, len, idText);
}

int32_t BaselineReadOnlyInit()
{
    fileHandle_t file = 0;
    Plugin_FS_SV_FOpenFileRead("guidblocklist.txt", &file);
    if (file == 0)
        return 0;
    Plugin_Printf("loading '%s'\n", "guidblocklist.txt");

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
    Plugin_Printf("ready '%s'\n", "guidblocklist.txt");
    return lines;
}

} // namespace bench
