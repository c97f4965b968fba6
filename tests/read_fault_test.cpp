// Read faults at every step of loading a list file: whichever read fails, and
// whether the host goes on failing afterwards, the console shows the same four
// lines and exactly the entries read before the fault are in force.
#include <gtest/gtest.h>

#include <tuple>

#include "console_lines.h"
#include "id_lists.h"
#include "plugin_fixture.h"

namespace
{

using fakehost::Channel;
using fakehost::Host;

// A list file as an operator writes it; entry is what the line adds to the
// list (nullptr: nothing).
struct FixtureLine {
    const char *text;
    const char *entry;
};

const std::vector<FixtureLine> kFixture = {
    {"# Kestrawl blocklist\r\n", nullptr},
    {"76561198000000001\r\n", "76561198000000001"},
    {"\r\n", nullptr},
    {"  STEAM_0:1:12345\t\r\n", "STEAM_0:1:12345"},
    {"// retired 2023\r\n", nullptr},
    {"[U:1:99]\n", "[U:1:99]"},
    {" \t \n", nullptr},
    {"/", nullptr},
    {"76561198000000002", "76561198000000002"},
};

// Reads the plugin makes on the fixture without faults: every line, then the
// one that finds the end of the file.
const size_t kCleanReads = kFixture.size() + 1;

using consolelines::CountLine;
using consolelines::kError;
using consolelines::kLoading;
using consolelines::kReady;

std::vector<std::string> FixtureTexts()
{
    std::vector<std::string> texts;
    for (const FixtureLine &line : kFixture)
        texts.push_back(line.text);
    return texts;
}

// The entries of the first lineCount fixture lines.
std::vector<std::string> EntriesOfFirst(size_t lineCount)
{
    std::vector<std::string> entries;
    for (size_t i = 0; i < lineCount && i < kFixture.size(); i++) {
        if (kFixture[i].entry != nullptr)
            entries.push_back(kFixture[i].entry);
    }
    return entries;
}

void ExpectConsole(const fakehost::ChannelTexts &expected)
{
    EXPECT_EQ(fakehost::ConsoleChannelTexts(), expected);
}

// (number of the failing read, whether every later read fails too)
class ReadFault : public PluginTest, public ::testing::WithParamInterface<std::tuple<size_t, bool>>
{
};

TEST_P(ReadFault, KeepsTheEntriesBeforeTheFaultAndReportsIt)
{
    const size_t failAt = std::get<0>(GetParam());
    Host().failReadAt = failAt;
    Host().failReadsAfter = std::get<1>(GetParam());
    ScriptLinesAndInit(FixtureTexts());

    const bool faultSeen = failAt <= kCleanReads;
    const std::vector<std::string> before =
        EntriesOfFirst(faultSeen ? failAt - 1 : kFixture.size());
    if (faultSeen) {
        ExpectConsole({{Channel::Print, kLoading},
                       {Channel::Error, kError},
                       {Channel::Print, CountLine(before.size())},
                       {Channel::Print, kReady}});
        EXPECT_EQ(Host().readCalls, failAt) << "no read may follow the failed one";
    } else {
        ExpectConsole({{Channel::Print, kLoading},
                       {Channel::Print, CountLine(before.size())},
                       {Channel::Print, kReady}});
        EXPECT_EQ(Host().readCalls, kCleanReads);
    }
    EXPECT_EQ(Host().closed, std::vector<fileHandle_t>{Host().handleToGive});

    const std::vector<std::string> all = EntriesOfFirst(kFixture.size());
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(Refuses(all[i]), i < before.size()) << all[i];
}

INSTANTIATE_TEST_SUITE_P(EveryRead, ReadFault,
                         ::testing::Combine(::testing::Range<size_t>(1, kCleanReads + 2),
                                            ::testing::Bool()),
                         [](const auto &param) {
                             return "Read" + std::to_string(std::get<0>(param.param)) +
                                    (std::get<1>(param.param) ? "OnwardsFails" : "FailsOnce");
                         });

// Around a full table: the 1024th read still counts, a fault after it is
// never seen because the plugin stops reading.
TEST_F(PluginTest, FaultAfterTheTableIsFullIsNeverSeen)
{
    const std::vector<std::string> lines = idlists::Numbered("id", 0, 1030);

    Host().failReadAt = 1024;
    ScriptLinesAndInit(lines);
    EXPECT_EQ(fakehost::ConsoleTexts().at(1), kError);
    EXPECT_EQ(fakehost::ConsoleTexts().at(2), CountLine(1023));
    EXPECT_TRUE(Refuses("id1022"));
    EXPECT_FALSE(Refuses("id1023"));

    fakehost::ResetHost();
    Host().failReadAt = 1025;
    Host().failReadsAfter = true;
    ScriptLinesAndInit(lines);
    EXPECT_EQ(fakehost::ConsoleTexts(),
              (std::vector<std::string>{kLoading, CountLine(1024), kReady}));
    EXPECT_EQ(Host().readCalls, 1024u);
}

} // namespace
