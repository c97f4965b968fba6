// The ban hook: which ID is rendered and looked up, the refusal line, and the
// bounded copy of the refusal text into the host's reason buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "case_rows.h"
#include "console_lines.h"
#include "plugin_fixture.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

using fakehost::Channel;
using fakehost::Host;

using banquery::RefusalIn;
using consolelines::kRefusal;

// The fake host records the format pointer's text apart from the formatted line, so the tests can
// tell that name and ID arrive as arguments and are not pasted into the format.
const char kGuidFormat[] = "[Kestrawl] Blocked player '%s' (GUID: %s)\n";
const char kSteamFormat[] = "[Kestrawl] Blocked player '%s' (SteamID: %s)\n";

using Screening = PluginTest;

// ---- Which ID refuses --------------------------------------------------------

struct HookCase {
    const char *name;
    std::vector<std::string> list;
    const char *expectedFormat; // nullptr: no refusal
    // Null together with expectedFormat. The ID in it is spelled as the host rendered it, not as
    // the list spells it.
    const char *expectedLine;
    // 1 when the player ID already matches, since the Steam ID is then not rendered; 2 when the
    // hook has to go on to the Steam ID.
    size_t expectedRenders;
};

// The list entries differ in case from the rendered texts, so a hit also shows that matching
// ignores case: entry "G-ID" refuses "g-id". BothListed puts the Steam ID first in the list, yet
// the GUID line is expected, because the order of the lookups decides and not the order of the
// entries.
std::vector<HookCase> HookCases()
{
    return {
        {"GuidListed",
         {"G-ID"},
         kGuidFormat,
         "[Kestrawl] Blocked player 'Kasia' (GUID: g-id)\n",
         1},
        {"SteamIdListed",
         {"S-ID"},
         kSteamFormat,
         "[Kestrawl] Blocked player 'Kasia' (SteamID: s-Id)\n",
         2},
        {"BothListed",
         {"S-ID", "G-ID"},
         kGuidFormat,
         "[Kestrawl] Blocked player 'Kasia' (GUID: g-id)\n",
         1},
        {"NeitherListed", {"X-ID"}, nullptr, nullptr, 2},
        {"EmptyList", {}, nullptr, nullptr, 2},
    };
}

class WhichId : public Screening, public ::testing::WithParamInterface<HookCase>
{
};

TEST_P(WhichId, RefusesOnTheFirstListedIdAndLogsItAsRendered)
{
    const HookCase &c = GetParam();
    LoadList(c.list);

    std::vector<char> message = Query("g-id", "s-Id", "Kasia", 64);

    // Fatal on a mismatch, because the lines below index renders up to this count.
    ASSERT_EQ(Host().renders.size(), c.expectedRenders);
    EXPECT_EQ(Host().renders[0].id, kPlayerId);
    EXPECT_EQ(Host().renders[0].size, 128);
    if (c.expectedRenders > 1) {
        EXPECT_EQ(Host().renders[1].id, kSteamId);
        EXPECT_EQ(Host().renders[1].size, 128);
    }
    // A miss leaves no trace: no console line, and the 64 bytes still hold the fill value they had
    // before the call.
    if (c.expectedFormat == nullptr) {
        EXPECT_TRUE(Host().console.empty());
        EXPECT_EQ(message, std::vector<char>(64, '\x5a')) << "a miss must not touch the buffer";
        return;
    }
    ASSERT_EQ(Host().console.size(), 1u);
    EXPECT_EQ(Host().console[0].channel, Channel::Print);
    EXPECT_EQ(Host().console[0].format, c.expectedFormat);
    EXPECT_EQ(Host().console[0].text, c.expectedLine);
    EXPECT_EQ(message, RefusalIn(64));
}

INSTANTIATE_TEST_SUITE_P(Lists, WhichId, ::testing::ValuesIn(HookCases()), caserows::ByName());

// An empty rendered text is a miss, not an error: the hook still tries the Steam ID, and when both
// are empty the player is let in.
TEST_F(Screening, EmptyIdTextsNeverMatch)
{
    LoadList({"S-ID"});
    Query("", "s-id");
    ASSERT_EQ(Host().console.size(), 1u) << "an empty player ID text leads on to the Steam ID";
    EXPECT_EQ(Host().console[0].format, kSteamFormat);

    // Drops the line of the first query so that the check below sees just the second one.
    Host().console.clear();
    std::vector<char> message = Query("", "", "P", 16);
    EXPECT_TRUE(Host().console.empty());
    EXPECT_EQ(message, std::vector<char>(16, '\x5a'));
}

// Neither ID has a scripted text here, so the fake host renders the number itself as "0". The hook
// must not take a zero ID for a missing one.
TEST_F(Screening, IdZeroIsRenderedAndLookedUpLikeAnyOther)
{
    LoadList({"0"});
    baninfo_t info = MakeBanInfo("Zero");
    info.playerid = 0;
    info.steamid = 0;
    char message[40];
    plugin.onPlayerGetBanStatus(&info, message, sizeof message);
    ASSERT_EQ(Host().console.size(), 1u);
    EXPECT_EQ(Host().console[0].text, "[Kestrawl] Blocked player 'Zero' (GUID: 0)\n");
}

// An ID text of 63 characters is the longest that can match, as the next test shows; together with
// a name of 32 it must reach the console uncut.
TEST_F(Screening, LongestNameAndIdTextArePrintedWhole)
{
    const std::string name(32, 'N');
    const std::string id(63, '7');
    LoadList({id});
    Query(id, "", name.c_str());
    ASSERT_EQ(Host().console.size(), 1u);
    EXPECT_EQ(Host().console[0].text,
              "[Kestrawl] Blocked player '" + name + "' (GUID: " + id + ")\n");
}

TEST_F(Screening, RenderedTextLongerThanAnyEntryNeverMatches)
{
    // The entry of 100 characters matches a text of 63, so it is held cut to 63. A text of 64
    // nines then fails although it starts with the whole stored entry: the comparison covers the
    // full text, not a prefix.
    LoadList({std::string(100, '9')});
    EXPECT_TRUE(Refuses(std::string(63, '9')));
    EXPECT_FALSE(Refuses(std::string(64, '9')));
    EXPECT_FALSE(Refuses(std::string(127, '9')));
    EXPECT_FALSE(Refuses(std::string(200, '9'))) << "the host cuts it to 127 characters";
}

// A host that fills the ID text buffer without a NUL: the plugin cuts the
// text at its buffer's last byte, where it is too long for any entry, and
// reads nothing past the buffer.
TEST_F(Screening, IdTextThatFillsTheBufferWithoutANulNeverMatches)
{
    LoadList({std::string(63, '9')});
    Host().idFill = fakehost::Fill::Unterminated;
    // Both texts must be non-empty, since the fake host terminates an empty one whatever the fill.
    // Repeated over the buffer, "9" and "99" each give nothing but nines, so a cut at 63
    // characters would wrongly match the entry.
    std::vector<char> message = Query("9", "99", "P", 16);
    EXPECT_TRUE(Host().console.empty());
    EXPECT_EQ(message, std::vector<char>(16, '\x5a'));
    EXPECT_EQ(Host().renders.size(), 2u);
}

// ---- The bounded copy into the reason buffer ------------------------------------

class ReasonBuffer : public Screening, public ::testing::WithParamInterface<int32_t>
{
};

TEST_P(ReasonBuffer, HoldsTheBoundedCopyAndNothingPastLen)
{
    const int32_t len = GetParam();
    const size_t guard = 32;
    LoadList({"G-ID"});
    Host().idTexts[kPlayerId] = "g-id";

    // The guard bytes behind len belong to the same allocation, so an overrun shows up as a
    // changed byte that the test can compare.
    std::vector<char> buffer(static_cast<size_t>(len) + guard, '\x5a');
    baninfo_t info = MakeBanInfo("P");
    plugin.onPlayerGetBanStatus(&info, buffer.data(), len);

    std::vector<char> written(buffer.begin(), buffer.begin() + len);
    EXPECT_EQ(written, RefusalIn(static_cast<size_t>(len)));
    EXPECT_EQ(std::vector<char>(buffer.begin() + len, buffer.end()),
              std::vector<char>(guard, '\x5a'))
        << "bytes past len were written";
    EXPECT_EQ(Host().console.size(), 1u) << "the refusal is logged whatever len is";
}

// The refusal text has 33 characters, so the lengths around it matter most: 33 holds 32 characters
// and the NUL, 34 holds the whole text and the NUL, and 35 adds one NUL of padding. Length 1
// leaves room for the NUL alone.
INSTANTIATE_TEST_SUITE_P(Lengths, ReasonBuffer,
                         ::testing::Values(1, 2, 10, 33, 34, 35, 40, 64, 1024, 2048));

TEST_F(Screening, LenOf40And10And1AsTheHostSeesThem)
{
    LoadList({"G-ID"});
    std::vector<char> m40 = Query("g-id", "", "P", 40);
    EXPECT_EQ(std::string(m40.data(), 33), kRefusal);
    // 40 bytes less the 33 of the text leave 7, and the copy clears them all instead of writing a
    // single NUL.
    EXPECT_EQ(std::vector<char>(m40.begin() + 33, m40.end()), std::vector<char>(7, '\0'));

    std::vector<char> m10 = Query("g-id", "", "P", 10);
    // Nine characters and the NUL fill the 10 bytes.
    EXPECT_STREQ(m10.data(), "You are b");

    std::vector<char> m1 = Query("g-id", "", "P", 1);
    EXPECT_EQ(m1[0], '\0');
}

// ---- Arguments the host should never pass ------------------------------------------

TEST_F(Screening, NullArgumentsOrNoRoomDoNothing)
{
    LoadList({"G-ID", "S-ID"});
    // The player ID is listed and rendered to match, so a call that got past the argument checks
    // would print a refusal.
    Host().idTexts[kPlayerId] = "g-id";
    baninfo_t info = MakeBanInfo("P");
    char buffer[8];
    std::memset(buffer, 0x5a, sizeof buffer);

    plugin.onPlayerGetBanStatus(nullptr, buffer, sizeof buffer);
    plugin.onPlayerGetBanStatus(&info, nullptr, 64);
    plugin.onPlayerGetBanStatus(&info, buffer, 0);
    plugin.onPlayerGetBanStatus(&info, buffer, -1);
    plugin.onPlayerGetBanStatus(&info, buffer, INT32_MIN);

    EXPECT_TRUE(Host().console.empty());
    // No render call either: the arguments are checked before the hook asks the host for an ID
    // text.
    EXPECT_TRUE(Host().renders.empty());
    for (char c : buffer)
        EXPECT_EQ(c, '\x5a');
}

} // namespace
