// The ban hook: the input becomes a list, the texts the player's two IDs
// render as, the player's name and the reason buffer's size; the hook must
// write the bounded refusal text on a hit, nothing on a miss, and never a
// byte outside the buffer.
//
// Input, read with FuzzedDataProvider: from the end, len (1 to 2048), the
// byte the buffer is filled with, and the two 64-bit IDs; from the front, the
// player ID's text, the Steam ID's text (up to 200 bytes each, so past the
// host's 127), the name (up to 32 bytes), then up to 64 list lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ban_query.h"
#include "fuzz_support.h"

namespace
{

using fakehost::Host;
using fuzzsupport::Plugin;

const size_t kGuard = 64;
const unsigned char kGuardByte = 0xA5; // neither a character of the refusal nor NUL
const size_t kIdTextSize = 128;
const size_t kMaxIdBytes = 200;
const size_t kMaxNameBytes = 32;
const size_t kMaxLines = 64;

struct Query {
    int32_t len;
    unsigned char fill;
    uint64_t playerId;
    uint64_t steamId;
    std::string playerText;
    std::string steamText;
    std::string name;
    std::vector<std::string> lines;
};

Query ReadQuery(FuzzedDataProvider *in)
{
    Query q;
    q.len = in->ConsumeIntegralInRange<int32_t>(1, 2048);
    q.fill = in->ConsumeIntegral<unsigned char>();
    q.playerId = in->ConsumeIntegral<uint64_t>();
    q.steamId = in->ConsumeIntegral<uint64_t>();
    q.playerText = in->ConsumeRandomLengthString(kMaxIdBytes);
    q.steamText = in->ConsumeRandomLengthString(kMaxIdBytes);
    q.name = in->ConsumeRandomLengthString(kMaxNameBytes);
    while (in->remaining_bytes() > 0 && q.lines.size() < kMaxLines)
        q.lines.push_back(in->ConsumeRandomLengthString(kMaxIdBytes));
    // One ID renders as one text.
    if (q.steamId == q.playerId)
        q.steamText = q.playerText;
    return q;
}

// The reason buffer as a correct hook leaves it.
std::vector<unsigned char> ExpectedMessage(const Query &q, bool refused)
{
    const size_t len = static_cast<size_t>(q.len);
    if (!refused)
        return std::vector<unsigned char>(len, q.fill);
    const std::vector<char> bytes = banquery::RefusalIn(len);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

void CheckGuards(const std::vector<unsigned char> &buffer)
{
    const auto isGuard = [](unsigned char b) { return b == kGuardByte; };
    FUZZ_CHECK(std::all_of(buffer.begin(), buffer.begin() + kGuard, isGuard));
    FUZZ_CHECK(std::all_of(buffer.end() - kGuard, buffer.end(), isGuard));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fakehost::ResetHost();
    FuzzedDataProvider in(data, size);
    const Query q = ReadQuery(&in);

    fakehost::ScriptLines(q.lines);
    Plugin().onInit();
    Host().console.clear();
    Host().idTexts[q.playerId] = q.playerText;
    Host().idTexts[q.steamId] = q.steamText;

    std::vector<unsigned char> buffer(kGuard + static_cast<size_t>(q.len) + kGuard, kGuardByte);
    std::fill(buffer.begin() + kGuard, buffer.end() - kGuard, q.fill);
    baninfo_t info = banquery::MakeBanInfo(q.name.c_str(), q.playerId, q.steamId);
    Plugin().onPlayerGetBanStatus(&info, reinterpret_cast<char *>(buffer.data() + kGuard), q.len);

    const std::vector<std::string> entries = fuzzsupport::PredictList(Host().script, 0).entries;
    const std::string playerText = fuzzsupport::HandedOver(q.playerText, kIdTextSize);
    const std::string steamText = fuzzsupport::HandedOver(q.steamText, kIdTextSize);
    const bool guidHit = fuzzsupport::Listed(entries, playerText);
    const bool steamHit = !guidHit && fuzzsupport::Listed(entries, steamText);

    CheckGuards(buffer);
    FUZZ_CHECK(std::vector<unsigned char>(buffer.begin() + kGuard, buffer.end() - kGuard) ==
               ExpectedMessage(q, guidHit || steamHit));

    const std::vector<fakehost::RenderCall> &renders = Host().renders;
    FUZZ_CHECK(renders.size() == (guidHit ? 1u : 2u));
    FUZZ_CHECK(renders[0].id == q.playerId && renders[0].size == 128);
    FUZZ_CHECK(guidHit || (renders[1].id == q.steamId && renders[1].size == 128));

    const std::string name = fuzzsupport::HandedOver(q.name, sizeof info.playername);
    std::vector<std::string> expectedLines;
    if (guidHit)
        expectedLines.push_back("[Kestrawl] Blocked player '" + name + "' (GUID: " + playerText +
                                ")\n");
    if (steamHit)
        expectedLines.push_back("[Kestrawl] Blocked player '" + name + "' (SteamID: " + steamText +
                                ")\n");
    FUZZ_CHECK(fakehost::ConsoleTexts() == expectedLines);
    FUZZ_CHECK(Host().console.empty() || Host().console[0].channel == fakehost::Channel::Print);
    return 0;
}
