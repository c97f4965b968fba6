// OnInfoRequest and OnInit as the host sees them: the description record byte
// for byte and the start-up console lines.
#include <gtest/gtest.h>

#include <cstring>

#include "case_rows.h"
#include "console_lines.h"
#include "id_lists.h"
#include "plugin_fixture.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

using fakehost::Channel;
using fakehost::Host;

using consolelines::CountLine;
// The finished text of the ready line. It has its own name because kReady below holds the same
// line as a format, with its %s still unfilled.
const char *const kReadyLine = consolelines::kReady;

// The bytes a field of size bytes must hold after a bounded copy of text.
std::vector<unsigned char> Padded(const char *text, size_t size)
{
    std::vector<unsigned char> bytes(size, 0);
    std::memcpy(bytes.data(), text, std::strlen(text));
    return bytes;
}

std::vector<unsigned char> Bytes(const void *p, size_t size)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + size);
}

using Registration = PluginTest;

TEST_F(Registration, FillsTheRecordByteForByteOverNonZeroBytes)
{
    pluginInfo_t info;
    // The fill is non-zero so that a byte the plugin leaves unwritten shows up as 0xA5. With a
    // zeroed record, a missing terminator or unpadded tail would pass unnoticed.
    std::memset(&info, 0xA5, sizeof info);

    plugin.onInfoRequest(&info);

    EXPECT_EQ(info.handlerVersion.major, 4);
    EXPECT_EQ(info.handlerVersion.minor, 0);
    EXPECT_EQ(info.pluginVersion.major, 1);
    EXPECT_EQ(info.pluginVersion.minor, 0);
    EXPECT_EQ(Bytes(info.fullName, 64), Padded("Kestrawl", 64));
    EXPECT_EQ(Bytes(info.shortDescription, 128),
              Padded("Blocks players by GUID before map load", 128));
    // The long description is expected to be left alone, so all 1024 bytes still hold the fill.
    EXPECT_EQ(Bytes(info.longDescription, 1024), std::vector<unsigned char>(1024, 0xA5));
    EXPECT_TRUE(Host().console.empty());
}

TEST_F(Registration, RepeatedRequestsGiveIdenticalBytesBeforeAndAfterInit)
{
    pluginInfo_t first;
    pluginInfo_t second;
    pluginInfo_t afterInit;
    // All three records get the same fill because memcmp covers the whole struct: bytes the plugin
    // does not write, padding included, must start out equal.
    std::memset(&first, 0x11, sizeof first);
    std::memset(&second, 0x11, sizeof second);
    std::memset(&afterInit, 0x11, sizeof afterInit);

    plugin.onInfoRequest(&first);
    plugin.onInfoRequest(&second);
    // Loading a list between the second and third request checks that the description does not
    // depend on the list state.
    LoadList({"123"});
    plugin.onInfoRequest(&afterInit);

    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    EXPECT_EQ(std::memcmp(&first, &afterInit, sizeof first), 0);
}

TEST_F(Registration, NullRecordIsIgnored)
{
    plugin.onInfoRequest(nullptr);
    EXPECT_TRUE(Host().console.empty());
}

// ---- OnInit's console lines --------------------------------------------------

struct InitCase {
    const char *name;
    bool fileExists;
    // Played back in order, one step per read: the read's result, then the line's text.
    std::vector<fakehost::ReadStep> script;
    // What reads return once the script is used up: 0 ends the file, -1 is a read error.
    int32_t resultAfterScript;
    std::vector<fakehost::ConsoleLine> expected;
};

// Formats as handed to the host, before expansion. They are compared apart from the finished text,
// so a path or count pasted into the format itself would fail even if the printed line looked
// right.
const char kLoading[] = "[Kestrawl] Loading blocklist from '%s'...\n";
const char *const kLoadingText = consolelines::kLoading;
const char kCount[] = "[Kestrawl] Loaded %d blocked GUIDs\n";
const char kReady[] = "[Kestrawl] Plugin loaded. Add GUIDs to '%s' (one per line)\n";
// Serves as both format and text in the cases, since the error line has nothing to fill in.
const char *const kError = consolelines::kError;

std::vector<fakehost::ReadStep> Ids(int count)
{
    std::vector<fakehost::ReadStep> steps;
    for (const std::string &id : idlists::Numbered("", 1000, count))
        steps.push_back({1, id});
    return steps;
}

// A missing file gives two lines, with no loading or count line. After a read error the count
// still appears and covers only earlier lines: 10 after ten good reads, 0 when the first fails,
// although that step carries the text "999". Of 1030 ids, 1024 are counted.
std::vector<InitCase> InitCases()
{
    return {
        {"Missing",
         false,
         {},
         0,
         {{Channel::Print,
           "[Kestrawl] Blocklist file '%s' not found. Create it and add GUIDs (one per line).\n",
           consolelines::kNotFound},
          {Channel::Print, kReady, kReadyLine}}},
        {"Empty",
         true,
         {},
         0,
         {{Channel::Print, kLoading, kLoadingText},
          {Channel::Print, kCount, CountLine(0)},
          {Channel::Print, kReady, kReadyLine}}},
        {"Found",
         true,
         {{1, "111\r\n"}, {1, "# note\n"}, {1, "222"}},
         0,
         {{Channel::Print, kLoading, kLoadingText},
          {Channel::Print, kCount, CountLine(2)},
          {Channel::Print, kReady, kReadyLine}}},
        {"ReadErrorAfterTen",
         true,
         Ids(10),
         -1,
         {{Channel::Print, kLoading, kLoadingText},
          {Channel::Error, kError, kError},
          {Channel::Print, kCount, CountLine(10)},
          {Channel::Print, kReady, kReadyLine}}},
        {"ReadErrorFirst",
         true,
         {{-1, "999"}},
         0,
         {{Channel::Print, kLoading, kLoadingText},
          {Channel::Error, kError, kError},
          {Channel::Print, kCount, CountLine(0)},
          {Channel::Print, kReady, kReadyLine}}},
        {"FullTable",
         true,
         Ids(1030),
         0,
         {{Channel::Print, kLoading, kLoadingText},
          {Channel::Print, kCount, CountLine(1024)},
          {Channel::Print, kReady, kReadyLine}}},
    };
}

class InitLines : public PluginTest, public ::testing::WithParamInterface<InitCase>
{
};

TEST_P(InitLines, PrintsTheLoaderLinesThenTheReadyLine)
{
    const InitCase &c = GetParam();
    // The host must be set up before onInit, which does the reading.
    Host().fileExists = c.fileExists;
    Host().script = c.script;
    Host().resultAfterScript = c.resultAfterScript;

    // Zero is expected in every case, including a missing file and a failed read.
    EXPECT_EQ(plugin.onInit(), 0);

    // An assertion rather than an expectation, because the loop indexes the console by the
    // expected count and would run past its end if lines were missing.
    ASSERT_EQ(Host().console.size(), c.expected.size())
        << ::testing::PrintToString(fakehost::ConsoleTexts());
    for (size_t i = 0; i < c.expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Host().console[i].channel, c.expected[i].channel);
        EXPECT_EQ(Host().console[i].format, c.expected[i].format);
        EXPECT_EQ(Host().console[i].text, c.expected[i].text);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InitLines, ::testing::ValuesIn(InitCases()), caserows::ByName());

} // namespace
