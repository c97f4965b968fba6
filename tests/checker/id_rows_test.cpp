// The IDs the checker finds inside rows and links, the kinds of finding and
// their codes, and --fix on lists made of the rows operators paste: every
// entry the mend brings into the table has an ID form, and a mended list
// passes the gate only when every ID of a warned row is in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "list/id_forms.h"
#include "list/list_fix.h"
#include "list/list_rules.h"
#include "list_fixtures.h"
#include "list_recorder.h"

namespace
{

using listcheck::Kind;

TEST(IdsInsideText, FindsEachIdOfARowOrALinkOnce)
{
    const struct {
        const char *text;
        std::vector<std::string> ids;
    } cases[] = {
        {"xXsniperXx;76561198000000021;aimbot", {"76561198000000021"}},
        {"76561198000000031,speedhack,alice", {"76561198000000031"}},
        {"alice\t[U:1:24691]\t2026-12-01", {"[U:1:24691]"}},
        {"\"76561198000000004\"", {"76561198000000004"}},
        {"'STEAM_0:1:12345'", {"STEAM_0:1:12345"}},
        {"https://steamcommunity.com/profiles/76561198000000007/", {"76561198000000007"}},
        {"steamcommunity.com/profiles/76561198000000008?l=english", {"76561198000000008"}},
        {"see https://x.example/p?id=76561198000000009&l=en", {"76561198000000009"}},
        // A number in a link is an ID form like any other: not sure, not mended.
        {"https://x.example/p?id=76561198000000009&page=2", {"76561198000000009", "2"}},
        {"76561198000000010;76561198000000011", {"76561198000000010", "76561198000000011"}},
        // Each once, letter case ignored, as the plugin compares.
        {"steam_0:0:1;STEAM_0:0:1;76561198000000012;76561198000000012",
         {"steam_0:0:1", "76561198000000012"}},
        // A leading zero is an ID text like any other, and so is U:1:Z.
        {"alice;007;aimbot", {"007"}},
        {"https://x.example/profiles/076561198000000009", {"076561198000000009"}},
        {"alice,U:1:24691", {"U:1:24691"}},
        // No ID form: a sign, an overflow, a date, letters glued to digits,
        // a slash outside a link, a name in a link.
        {"Name;SteamID64;Reason", {}},
        {"+12;18446744073709551616;2026-12-01", {}},
        {"https://steamcommunity.com/id/alice/", {}},
        {"id76561198000000013 x", {}},
        {"12/34 x", {}},
        // The largest ID and the smallest.
        {"18446744073709551615;0", {"18446744073709551615", "0"}},
        // An ID form itself, blanks aside, holds no ID inside other text.
        {"76561198000000014", {}},
        {"7656119800 0000014", {}},
        {"[U:1:5]", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(listcheck::IdsInsideText(c.text), c.ids) << c.text;
}

// What spreadsheets, browsers and chat leave of an ID, found where it
// stands and nowhere else.
TEST(IdForms, FindsWhatSpreadsheetsBrowsersAndChatLeave)
{
    const struct {
        const char *text;
        const char *scientific;
        const char *invisible;
        const char *vanity;
        const char *commandId; // and the command, "/ban" unless none
    } cases[] = {
        {"BadGuy,7.65612E+16", "7.65612E+16", "", "", ""},
        {"BadGuy;7,65612e+16;x", "7,65612e+16", "", "", ""},
        {"7E+16", "7E+16", "", "", ""},
        {"x7.6E+16 7.6E16 7.6E+ 7.6E+16x 1.7.6E+16", "", "", "", ""},
        {"\xC2\xA0"
         "1",
         "", "a no-break space (U+00A0)", "", ""},
        {"1\xE2\x80\xAF", "", "a narrow no-break space (U+202F)", "", ""},
        {"1\xE2\x80\x8B", "", "a zero-width space (U+200B)", "", ""},
        {"1\xE2\x80\x8C", "", "a zero-width non-joiner (U+200C)", "", ""},
        {"1\xE2\x80\x8D", "", "a zero-width joiner (U+200D)", "", ""},
        {"\xE2\x81\xA0"
         "1",
         "", "a word joiner (U+2060)", "", ""},
        {"\xC2\xA1\xE2\x80\x8A\xE2\x81\xA1", "", "", "", ""},
        {"1\xC2\xE2\x80\x8B", "", "a zero-width space (U+200B)", "", ""},
        {"https://steamcommunity.com/id/alice/", "", "", "alice", ""},
        {"steamcommunity.com/ID/Bob", "", "", "Bob", ""},
        {"https://steamcommunity.com/id/", "", "", "", ""},
        {"steamcommunity.com/id", "", "", "", ""},
        {"see id/alice", "", "", "", ""},
        {"/ban 76561198000000001 see ticket #4521", "", "", "", "76561198000000001"},
        {"/ban\t[U:1:5]", "", "", "", "[U:1:5]"},
        {"/ban  007", "", "", "", "007"},
        {"/ban alice 1", "", "", "", ""},
        {"/ban", "", "", "", ""},
        {"//ban 1", "", "", "", ""},
        {"/1 2", "", "", "", ""},
        {"/ban1", "", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(listcheck::ScientificNumberIn(c.text), c.scientific);
        EXPECT_EQ(listcheck::InvisibleIn(c.text), c.invisible);
        EXPECT_EQ(listcheck::VanityNameIn(c.text), c.vanity);
        std::string command;
        EXPECT_EQ(listcheck::CommandIdIn(c.text, &command), c.commandId);
        EXPECT_EQ(command, *c.commandId == '\0' ? "" : "/ban");
    }
    // The command is the word after the "/", whatever it is.
    const std::pair<const char *, const char *> commands[] = {
        {"/kick 5", "/kick"}, {"/k1ck_2 5 x", "/k1ck_2"}, {"/unban\t\t5", "/unban"}};
    for (const auto &c : commands) {
        std::string command;
        EXPECT_EQ(listcheck::CommandIdIn(c.first, &command), "5") << c.first;
        EXPECT_EQ(command, c.second);
    }
    EXPECT_EQ(listcheck::WithoutInvisibles("\xC2\xA0"
                                           "1\xE2\x80\xAF\xE2\x80\x8B#\xE2\x81\xA0"
                                           "x"),
              " 1 #x");
}

TEST(IdForms, AccountOfEachFormIsTheDecimalTheStandInHostRenders)
{
    const struct {
        const char *text;
        bool idForm;
        const char *account;
    } cases[] = {
        {"76561197960290419", true, "76561197960290419"},
        {"STEAM_0:1:12345", true, "76561197960290419"},
        {"steam_1:1:12345", true, "76561197960290419"},
        {"[U:1:24691]", true, "76561197960290419"},
        {"076561197960290419", true, "76561197960290419"},
        {"0", true, "0"},
        {"00", true, "0"},
        {"U:1:24691", true, "76561197960290419"},
        {"u:1:24691", true, "76561197960290419"},
        {"U:1:", false, ""},
        {"U:1:5]", false, ""},
        {"U:2:5", false, ""},
        {"U:1:4294967296", false, ""},
        {"STEAM_0:2:1", false, ""},
        // The bounds of each number, and numbers left out.
        {"STEAM_9:1:2147483647", true, "76561202255233023"},
        {"STEAM_10:1:5", false, ""},
        {"STEAM_0:1:2147483648", false, ""},
        {"[U:1:4294967295]", true, "76561202255233023"},
        {"STEAM_:1:5", false, ""},
        {"STEAM_0::5", false, ""},
        {"STEAM_0:1:", false, ""},
        {"[U:1:]", false, ""},
        {"[U:1:5", false, ""},
        {"[U:1:4294967296]", false, ""},
        {"alice", false, ""},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(listcheck::HasIdForm(c.text), c.idForm) << c.text;
        EXPECT_EQ(listcheck::AccountOf(c.text), c.account) << c.text;
    }
}

TEST(FindingKinds, EachKindHasItsOwnCodeInItsPlace)
{
    std::set<std::string> codes;
    const std::vector<listcheck::KindInfo> &kinds = listcheck::FindingKinds();
    ASSERT_EQ(kinds.size(), static_cast<size_t>(Kind::TableFull) + 1);
    for (size_t i = 0; i < kinds.size(); i++) {
        const Kind kind = static_cast<Kind>(i);
        EXPECT_EQ(listcheck::InfoOf(kind).kind, kind) << i;
        const std::string code = kinds[i].code;
        EXPECT_TRUE(codes.insert(code).second) << code;
        EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"),
                  std::string::npos)
            << code;
        EXPECT_NE(std::string(kinds[i].meaning), "") << code;
    }
}

// Each cause gets its own code, and the codes stay as released: scripts
// match on them in JSON.
TEST(FindingKinds, EachCauseIsReportedUnderItsCode)
{
    using namespace std::string_literals;
    const struct {
        const char *name;
        std::string list;
        std::vector<std::pair<int64_t, std::string>> findings; // line and code, in order
    } cases[] = {
        {"MarkAtStart",
         "\xEF\xBB\xBF"
         "1\n",
         {{1, "bom-at-start"}}},
        {"Utf16",
         "\xFF\xFE"
         "1\0\n\0"s,
         {{1, "utf16"}}},
        {"CrAlone", "1\r2\n", {{1, "cr-line-ends"}}},
        {"MarkInEntry",
         "1\n\xEF\xBB\xBF"
         "2\n",
         {{2, "bom-in-entry"}}},
        {"MarkInComment", "# x\xEF\xBB\xBF\n1\n", {{1, "bom-unstored"}}},
        {"HostCut", std::string(300, ' ') + "1\n", {{1, "host-cut"}}},
        {"Nul",
         "1\0"
         "2\n"s,
         {{1, "nul-byte"}}},
        {"LeadingSemicolon", ";x\n", {{1, "leading-semicolon"}}},
        {"CommentAfterId", "1 # x\n", {{1, "comment-after-id"}}},
        {"CommentAfterText", "alice # x\n", {{1, "comment-after-text"}, {1, "not-decimal"}}},
        {"IdInText", "alice;1\n", {{1, "id-in-text"}}},
        {"BlankInside", "1 2\n", {{1, "blank-inside"}, {1, "not-decimal"}}},
        {"ControlInside", "1\v2\n", {{1, "control-inside"}, {1, "not-decimal"}}},
        {"EntryCut", std::string(70, '7') + "\n", {{1, "entry-cut"}}},
        {"HighBytes", "\xE9\n", {{1, "high-bytes"}, {1, "not-decimal"}}},
        {"LeadingZero", "01\n", {{1, "leading-zero"}}},
        {"SteamForm", "[U:1:5]\n", {{1, "steam-form"}}},
        {"NotDecimal", "alice\n", {{1, "not-decimal"}}},
        {"Repeat", "1\n1\n", {{2, "repeat"}}},
        {"SameAccount", "[U:1:5]\n76561197960265733\n", {{1, "steam-form"}, {2, "same-account"}}},
        {"TableFull", IdLines(1025), {{1025, "table-full"}}},
        {"ScientificId", "BadGuy,7.65612E+16\n", {{1, "scientific-id"}}},
        {"InvisibleChar",
         "\xC2\xA0"
         "1\n",
         {{1, "invisible-char"}}},
        {"HeaderRow", "Name,SteamID64\nalice,1\n", {{1, "header-row"}, {2, "id-in-text"}}},
        {"CommandId", "1\n/ban 2 aimbot\n", {{2, "command-id"}}},
        {"VanityLink", "https://steamcommunity.com/id/alice/\n", {{1, "vanity-link"}}},
        {"NoEntries", "# 1\n", {{1, "no-entries"}}},
        // Where none of these may be found: comments and commented-out IDs,
        // a clean decimal list, a name with a blank in it, a header above
        // no ID, a link that holds an ID, and a list emptied by another
        // cause, told by that cause alone.
        {"Comments", "1\n# /ban 2\n//ban 3\n// 4\n#5\n/6\n/ 7\n/ban\n/ban x 8\n", {}},
        {"CleanDecimalList", "76561198000000001\n76561198000000002\n", {}},
        {"BlankInAName", "1\nBad\xC2\xA0Guy\n", {{2, "high-bytes"}, {2, "not-decimal"}}},
        {"HeaderAboveNoId",
         "Name,Reason\nalice,aimbot\n",
         {{1, "not-decimal"}, {2, "not-decimal"}}},
        {"ProfileLink", "https://steamcommunity.com/profiles/1/\n", {{1, "id-in-text"}}},
        {"EmptiedByCrLineEnds", "# a\r1\n", {{1, "cr-line-ends"}}},
        {"SmallExponent", "1\nx 1.5E+3y\n", {{2, "blank-inside"}, {2, "not-decimal"}}},
    };
    std::set<std::string> tried;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        listcheck::ListRecorder recorder;
        listcheck::CheckText(c.list, &recorder);
        std::vector<std::pair<int64_t, std::string>> found;
        for (const listcheck::Finding &f : recorder.findings)
            found.emplace_back(f.line, listcheck::InfoOf(f.kind).code);
        EXPECT_EQ(found, c.findings);
        for (const auto &f : c.findings)
            tried.insert(f.second);
    }
    // Every kind is among them.
    for (const listcheck::KindInfo &kind : listcheck::FindingKinds())
        EXPECT_EQ(tried.count(kind.code), 1u) << kind.code;
}

// --strict makes every note a warning, of the same kind.
TEST(StrictRules, EveryNoteCountsAsAWarning)
{
    const std::string list = "STEAM_0:1:12345\n76561197960290419\nalice\n007\ncaf\xC3\xA9\n";
    listcheck::ListRecorder plain;
    listcheck::ListRecorder strict;
    listcheck::CheckRules rules;
    rules.strict = true;
    const listcheck::ListSummary was = listcheck::CheckText(list, &plain);
    const listcheck::ListSummary is = listcheck::CheckText(list, &strict, rules);
    EXPECT_EQ(was.warnings, 0u);
    EXPECT_EQ(was.notes, 6u);
    EXPECT_EQ(is.warnings, 6u);
    EXPECT_EQ(is.notes, 0u);
    ASSERT_EQ(plain.findings.size(), strict.findings.size());
    for (size_t i = 0; i < plain.findings.size(); i++) {
        EXPECT_EQ(strict.findings[i].kind, plain.findings[i].kind);
        EXPECT_EQ(strict.findings[i].severity, listcheck::Severity::Warning);
        EXPECT_EQ(strict.findings[i].message, plain.findings[i].message);
    }
}

// A list of the rows operators paste, from a fixed seed.
std::string GeneratedList(std::mt19937 *random)
{
    static const char *const kCells[] = {"76561198000000021",
                                         "76561198000000022",
                                         "STEAM_0:1:5",
                                         "steam_0:1:5",
                                         "[U:1:9]",
                                         "alice",
                                         "xXsniperXx",
                                         "2026-12-01",
                                         "aimbot",
                                         "",
                                         "0",
                                         "007",
                                         "Name",
                                         "SteamID64",
                                         "076561198000000023",
                                         "U:1:9",
                                         "\u00A076561198000000024",
                                         "7.65612E+16"};
    static const char *const kSeparators[] = {";", ",", "\t", " ", " # ", " // ", " ; "};
    auto pick = [random](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(*random);
    };
    std::string list;
    const size_t lines = 1 + pick(6);
    for (size_t line = 0; line < lines; line++) {
        const size_t cells = 1 + pick(4);
        const char *separator = kSeparators[pick(std::size(kSeparators))];
        const bool quoted = pick(4) == 0;
        for (size_t cell = 0; cell < cells; cell++) {
            const bool link = pick(8) == 0;
            list.append(cell == 0 ? "" : separator).append(quoted ? "\"" : "");
            list.append(link ? "https://steamcommunity.com/profiles/" : "");
            list.append(kCells[pick(std::size(kCells))]).append(quoted ? "\"" : "");
        }
        list += pick(3) == 0 ? "\r\n" : "\n";
    }
    return list;
}

// The IDs of the entries the check warns of as IDs inside other text.
std::vector<std::string> WarnedIds(const std::string &list)
{
    listcheck::ListRecorder checked;
    listcheck::CheckText(list, &checked);
    std::vector<std::string> ids;
    for (const listcheck::Finding &f : checked.findings) {
        if (f.kind != Kind::IdInText)
            continue;
        for (const listcheck::LineVerdict &verdict : checked.verdicts) {
            if (verdict.number != f.line)
                continue;
            const std::vector<std::string> found = listcheck::ExtraOf(verdict).ids;
            EXPECT_FALSE(found.empty()) << verdict.trimmed;
            ids.insert(ids.end(), found.begin(), found.end());
        }
    }
    return ids;
}

TEST(GeneratedLists, MendBringsOnlyIdsIntoTheTableAndTheGateKeepsEveryWarnedId)
{
    // A fixed seed, so that a failure comes back on every run.
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
    std::mt19937 random(20270101);
    size_t passedAfterMend = 0;
    size_t heldBack = 0;
    for (int i = 0; i < 2000; i++) {
        const std::string list = GeneratedList(&random);
        SCOPED_TRACE(list);
        listcheck::MendedList mended;
        std::string error;
        ASSERT_TRUE(listcheck::MendList(
            list, [](const listcheck::LineText &) {}, &mended, &error))
            << error;
        for (const listcheck::LineText &entry : mended.added)
            EXPECT_TRUE(listcheck::HasIdFormBlanksAside(entry.text)) << entry.text;

        const listcheck::ListSummary after = listcheck::CheckText(mended.bytes, nullptr);
        const std::vector<std::string> warned = WarnedIds(list);
        bool allListed = true;
        for (const std::string &id : warned)
            allListed = allListed && listcheck::FindRefusingLine(after, id) != 0;
        if (after.warnings == 0) {
            EXPECT_TRUE(allListed) << mended.bytes;
        }
        passedAfterMend += !warned.empty() && after.warnings == 0;
        heldBack += !warned.empty() && after.warnings != 0;
    }
    // The lists hold both kinds, so that the property above is tried.
    EXPECT_GT(passedAfterMend, 50u);
    EXPECT_GT(heldBack, 50u);
}

} // namespace
