// Asking the ban hook about a player through the fake host.
#include "ban_query.h"

#include <algorithm>
#include <cstring>

#include "console_lines.h"
#include "fake_host.h"

namespace banquery
{

baninfo_t MakeBanInfo(const char *name, uint64_t playerId, uint64_t steamId)
{
    baninfo_t info;
    std::memset(&info, 0, sizeof info);
    // Copies at most one byte less than the field holds. strncpy adds no NUL to a name that it
    // cuts, so the last byte stays zero from the memset.
    std::strncpy(info.playername, name, sizeof info.playername - 1);
    info.playerid = playerId;
    info.steamid = steamId;
    return info;
}

// len must not be 0, because len - 1 is unsigned and would wrap. With len 10, nine characters are
// copied and the tenth byte stays NUL.
std::vector<char> RefusalIn(size_t len)
{
    std::vector<char> bytes(len, '\0');
    const size_t textLength = std::strlen(consolelines::kRefusal);
    std::memcpy(bytes.data(), consolelines::kRefusal, std::min(len - 1, textLength));
    return bytes;
}

std::vector<char> AskHook(hostside::OnPlayerGetBanStatusFn hook, const std::string &guidText,
                          const std::string &steamText, const char *name, int32_t len, char fill)
{
    fakehost::Host().idTexts[kPlayerId] = guidText;
    fakehost::Host().idTexts[kSteamId] = steamText;
    baninfo_t info = MakeBanInfo(name);
    std::vector<char> message(static_cast<size_t>(len), fill);
    hook(&info, message.data(), len);
    return message;
}

// Needs recordConsole to be on, or the count is 0 whatever the hook prints. The ID texts set by
// AskHook stay scripted afterwards.
size_t LinesPrintedFor(hostside::OnPlayerGetBanStatusFn hook, const std::string &idText)
{
    fakehost::Host().console.clear();
    AskHook(hook, idText, "");
    const size_t printed = fakehost::Host().console.size();
    fakehost::Host().console.clear();
    return printed;
}

} // namespace banquery
