// The list file's rules as the plugin applies them: trimming, skipping, the
// cut at 63 characters, the 1024-entry table, read results, and the lookup.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "case_rows.h"
#include "id_lists.h"
#include "plugin_fixture.h"
#include "test_locale.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

using fakehost::Host;

const std::string k62(62, 'a');
const std::string kBom = "\xEF\xBB\xBF"; // the UTF-8 byte-order mark

// ---- Which texts a single line makes refusable --------------------------------

struct LineCase {
    const char *name;
    std::string line;
    std::vector<std::string> refused;
    std::vector<std::string> allowed;
};

std::vector<LineCase> LineCases()
{
    return {
        {"PlainId", "76561198000000001", {"76561198000000001"}, {"7656119800000000", ""}},
        {"BlanksAroundAndCrLf", " \t 123 \t\r\n", {"123"}, {" 123", "123 ", "123\r"}},
        {"LfOnly", "123\n", {"123"}, {"123\n"}},
        {"LeadingCrKept", "\r123", {"\r123"}, {"123"}},
        {"VerticalTabAndFormFeedKept", "\v123\f", {"\v123\f"}, {"123", "\v123"}},
        {"InnerSpacesKept", "12 34", {"12 34"}, {"1234", "12  34"}},
        {"InlineCommentStaysInEntry", "123 # old", {"123 # old"}, {"123"}},
        {"ByteOrderMarkStaysInEntry", kBom + "123", {kBom + "123"}, {"123"}},
        {"CutFallsOnSpace", k62 + " tail", {k62 + " "}, {k62, k62 + " tail"}},
        {"CutAt63",
         std::string(70, 'b'),
         {std::string(63, 'b')},
         {std::string(64, 'b'), std::string(70, 'b'), std::string(62, 'b')}},
        {"LongestLine", std::string(255, 'c'), {std::string(63, 'c')}, {std::string(127, 'c')}},
        {"HashAfterFirstCharacter", "a#b", {"a#b"}, {"a"}},
    };
}

class LineRules : public PluginTest, public ::testing::WithParamInterface<LineCase>
{
};

TEST_P(LineRules, StoresExactlyTheTrimmedCutEntry)
{
    const LineCase &c = GetParam();
    LoadList({c.line});
    for (const std::string &text : c.refused)
        EXPECT_TRUE(Refuses(text)) << ::testing::PrintToString(text);
    for (const std::string &text : c.allowed)
        EXPECT_FALSE(Refuses(text)) << ::testing::PrintToString(text);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineRules, ::testing::ValuesIn(LineCases()), caserows::ByName());

// ---- Lines that add no entry ---------------------------------------------------

class SkippedLine : public PluginTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(SkippedLine, AddsNoEntry)
{
    ScriptLinesAndInit({GetParam()});
    EXPECT_EQ(fakehost::ConsoleTexts().at(1), "[Kestrawl] Loaded 0 blocked GUIDs\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, SkippedLine,
                         ::testing::Values("", "   ", "\t \t", "\r\n", " \r\n", "\n", "#123",
                                           "  #123", "/123", "//123", "/", "\t/ 123"));

TEST_F(PluginTest, CommentedIdIsNotRefused)
{
    LoadList({"#123", "/456", "//789", "111"});
    EXPECT_FALSE(Refuses("#123"));
    EXPECT_FALSE(Refuses("123"));
    EXPECT_FALSE(Refuses("/456"));
    EXPECT_FALSE(Refuses("789"));
    EXPECT_TRUE(Refuses("111"));
}

// ---- Read results and the file's life --------------------------------------

TEST_F(PluginTest, AnyResultButZeroAndMinusOneIsALine)
{
    Host().script = {{-2, "aaa"}, {42, "bbb"}, {INT32_MIN, "ccc"}, {INT32_MAX, "ddd"}};
    plugin.onInit();
    EXPECT_EQ(fakehost::ConsoleTexts().at(1), "[Kestrawl] Loaded 4 blocked GUIDs\n");
    for (const char *id : {"aaa", "bbb", "ccc", "ddd"})
        EXPECT_TRUE(Refuses(id)) << id;
}

// A host that fills the whole line buffer and leaves no NUL in it: the plugin
// reads no further than its buffer, so the blank line stays blank.  Reading on
// would reach the 'X' in the last byte and whatever the stack holds after it.
TEST_F(PluginTest, LineThatFillsTheBufferWithoutANulIsCutAtItsEnd)
{
    Host().script = {{256, std::string(255, ' ') + "X", fakehost::Fill::Unterminated},
                     {64, std::string(64, 'z'), fakehost::Fill::Unterminated}};
    plugin.onInit();
    EXPECT_EQ(fakehost::ConsoleTexts().at(1), "[Kestrawl] Loaded 1 blocked GUIDs\n");
    EXPECT_TRUE(Refuses(std::string(63, 'z')));
}

TEST_F(PluginTest, OpensReadsAndClosesTheListFileOnce)
{
    Host().handleToGive = 42;
    ScriptLinesAndInit({"1", "2", "3"});

    EXPECT_EQ(Host().opened, std::vector<std::string>{"guidblocklist.txt"});
    ASSERT_EQ(Host().reads.size(), 4u); // three lines and end of file
    for (const fakehost::ReadCall &read : Host().reads) {
        EXPECT_EQ(read.size, 256);
        EXPECT_EQ(read.handle, 42);
    }
    EXPECT_EQ(Host().closed, std::vector<fileHandle_t>{42});
}

TEST_F(PluginTest, MissingFileIsNeitherReadNorClosed)
{
    Host().fileExists = false;
    plugin.onInit();
    EXPECT_TRUE(Host().reads.empty());
    EXPECT_TRUE(Host().closed.empty());
}

TEST_F(PluginTest, ReadErrorKeepsTheEntriesBeforeItAndClosesTheFile)
{
    Host().script = {{1, "111"}, {1, "222"}, {-1, "333"}, {1, "444"}};
    plugin.onInit();
    EXPECT_EQ(Host().reads.size(), 3u);
    EXPECT_EQ(Host().closed.size(), 1u);
    EXPECT_TRUE(Refuses("111"));
    EXPECT_TRUE(Refuses("222"));
    EXPECT_FALSE(Refuses("333"));
    EXPECT_FALSE(Refuses("444"));
}

TEST_F(PluginTest, FullTableStopsReadingAfter1024Entries)
{
    std::vector<std::string> lines{"# header", ""};
    for (const std::string &id : idlists::Numbered("id", 0, 1030))
        lines.push_back(id);
    ScriptLinesAndInit(lines);

    EXPECT_EQ(fakehost::ConsoleTexts().at(1), "[Kestrawl] Loaded 1024 blocked GUIDs\n");
    EXPECT_EQ(Host().reads.size(), 2u + 1024u) << "the last six lines must never be read";
    EXPECT_EQ(Host().closed.size(), 1u);
    EXPECT_TRUE(Refuses("id0"));
    EXPECT_TRUE(Refuses("id1023"));
    EXPECT_FALSE(Refuses("id1024"));
    EXPECT_FALSE(Refuses("id1029"));
}

TEST_F(PluginTest, DuplicatesFillTheTableToo)
{
    ScriptLinesAndInit(std::vector<std::string>(1025, "same"));
    EXPECT_EQ(fakehost::ConsoleTexts().at(1), "[Kestrawl] Loaded 1024 blocked GUIDs\n");
}

TEST_F(PluginTest, EachInitReplacesTheList)
{
    LoadList({"111", "222"});
    LoadList({"333"});
    EXPECT_FALSE(Refuses("111"));
    EXPECT_FALSE(Refuses("222"));
    EXPECT_TRUE(Refuses("333"));

    Host().fileExists = false;
    plugin.onInit();
    EXPECT_FALSE(Refuses("333")) << "a missing file on a later start empties the list";
}

// Entries are compared a word at a time over their whole field, so a reload
// must not leave an earlier, longer entry's bytes after a shorter one's NUL.
TEST_F(PluginTest, ShorterEntryInAReusedSlotMatchesAfterAReload)
{
    LoadList({"1234567890", "abcdefghij"});
    LoadList({"123", "abc"});
    EXPECT_TRUE(Refuses("123"));
    EXPECT_TRUE(Refuses("abc"));
    EXPECT_FALSE(Refuses("1234567890"));
}

TEST_F(PluginTest, NobodyIsRefusedBeforeInitOrWithAnEmptyList)
{
    EXPECT_FALSE(Refuses("0"));
    EXPECT_FALSE(Refuses("76561198000000001"));
    LoadList({});
    EXPECT_FALSE(Refuses("0"));
}

// ---- The lookup's letter-case rule -------------------------------------------

struct CaseRule {
    std::string listed;
    std::string query;
    bool refused;
    bool latin1 = false; // asked with LC_CTYPE in the Latin-1 locale, not C
};

void PrintTo(const CaseRule &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.listed) << " vs " << ::testing::PrintToString(c.query)
        << (c.latin1 ? " in Latin-1" : " in C");
}

class LetterCase : public PluginTest, public ::testing::WithParamInterface<CaseRule>
{
};

// The lookup folds letter case as the current locale's lower-case table says,
// read when the host asks: the locale the list was loaded in does not count.
TEST_P(LetterCase, IgnoresTheCaseTheLocaleFolds)
{
    LoadList({GetParam().listed});
    std::optional<testlocale::Latin1Ctype> locale;
    if (GetParam().latin1)
        locale.emplace();
    EXPECT_EQ(Refuses(GetParam().query), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LetterCase,
    ::testing::Values(CaseRule{"ABCdef", "abcdef", true}, CaseRule{"ABCdef", "ABCDEF", true},
                      CaseRule{"ABCdef", "AbCdEf", true}, CaseRule{"ABCdef", "abcdefg", false},
                      CaseRule{"ABCdef", "abcde", false}, CaseRule{"ABCdef", "abcdeg", false},
                      CaseRule{"STEAM_0:1:23", "steam_0:1:23", true},
                      CaseRule{"[U:1:99]", "[u:1:99]", true},
                      // Non-letters that differ by 0x20 are different bytes.
                      CaseRule{"a@b", "a`b", false}, CaseRule{"a[b", "a{b", false},
                      // Bytes above 0x7F are not letters in the C locale.
                      CaseRule{"\xC4x", "\xE4x", false}, CaseRule{"\xC4x", "\xC4X", true},
                      CaseRule{"\xC9", "\xE9", false},
                      // In Latin-1 they are, either way round, and A to Z still are.
                      CaseRule{"\xC9", "\xE9", true, true}, CaseRule{"\xE9", "\xC9", true, true},
                      CaseRule{"\xC4x", "\xE4X", true, true},
                      CaseRule{"ABCdef", "abcDEF", true, true},
                      // Multiplication and division signs differ by 0x20 but are
                      // no letters; sharp s has no capital in Latin-1.
                      CaseRule{"\xD7", "\xF7", false, true}, CaseRule{"\xDF", "\xFF", false, true},
                      CaseRule{"a\xC9", "a\xEA", false, true}));

TEST_F(PluginTest, FirstMatchingEntryWinsAmongMany)
{
    LoadList(idlists::Numbered("7656119800000", 1000, idlists::kTableSize));
    EXPECT_TRUE(Refuses("76561198000001000"));
    EXPECT_TRUE(Refuses("76561198000002023"));
    EXPECT_FALSE(Refuses("76561198000002024"));
    EXPECT_FALSE(Refuses("7656119800000"));
}

} // namespace
