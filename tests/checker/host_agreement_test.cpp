// The checker and the plugin agree as an operator would see them: each
// fixture is the list file of a stand-in host session with the real
// kestrawl.so, and the same IDs go to kestrawl-check --id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "case_rows.h"
#include "host_test_support.h"
#include "id_text.h"
#include "list/list_rules.h"
#include "list_files.h"
#include "list_fixtures.h"
#include "list_recorder.h"
#include "run_program.h"
#include "text_escape.h"

namespace
{

// Decimal IDs worth trying on a list, as the stand-in host renders them (so
// without leading zeros): each entry, and the digits each line starts with
// once its blanks and any byte-order mark are gone.
std::vector<std::string> DecimalCandidates(const std::string &path)
{
    listcheck::ListRecorder checked;
    listcheck::ListSummary summary;
    std::string error;
    EXPECT_TRUE(listtest::CheckListFile(path, &checked, &summary, &error)) << error;
    std::vector<std::string> texts{
        "0", "1", "2", "76561198000000001", "76561198000000002", "18446744073709551615"};
    for (const listcheck::DeliveredLine &line : checked.lines) {
        std::string digits;
        for (char c : line.bytes) {
            if (std::isdigit(static_cast<unsigned char>(c)))
                digits += c;
            else if (!digits.empty())
                break;
        }
        texts.push_back(digits);
    }
    for (const listcheck::LineVerdict &verdict : checked.verdicts)
        texts.push_back(verdict.entry);

    std::vector<std::string> decimal;
    for (const std::string &text : texts) {
        uint64_t id;
        if (hostside::ParseIdText(text.c_str(), &id))
            decimal.push_back(std::to_string(id));
    }
    return decimal;
}

// The IDs refused by lines of the form "<prefix>..." in output, in order.
std::vector<bool> Verdicts(const std::string &output, const std::string &refused,
                           const std::string &allowed)
{
    std::vector<bool> verdicts;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(refused, 0) == 0)
            verdicts.push_back(true);
        else if (line.rfind(allowed, 0) == 0)
            verdicts.push_back(false);
    }
    return verdicts;
}

// What the real plugin in the stand-in host refuses of ids, with the list
// file of the folder dir, and the count of entries it says it loaded.
std::vector<bool> HostVerdicts(const std::string &dir, const std::vector<std::string> &ids,
                               int *loaded = nullptr)
{
    // Both IDs of a query render as the same text, so a refusal means that
    // text is listed.
    std::string queries;
    for (const std::string &id : ids)
        queries.append(id).append(" ").append(id).append(" player\n");
    ProgramResult host = RunProgram({PLUGHOST_PATH, "--root", dir, KESTRAWL_PLUGIN_PATH}, queries);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    std::vector<bool> verdicts = Verdicts(host.out, "plughost: refused", "plughost: allowed");
    EXPECT_EQ(verdicts.size(), ids.size()) << host.out;
    const std::string count = "[Kestrawl] Loaded ";
    const size_t at = host.out.find(count);
    EXPECT_NE(at, std::string::npos) << host.out;
    if (loaded != nullptr && at != std::string::npos)
        *loaded = std::stoi(host.out.substr(at + count.size()));
    return verdicts;
}

class HostAgreement : public ::testing::TestWithParam<ListFixture>
{
};

TEST_P(HostAgreement, PluginInStandInHostAndCheckerRefuseTheSameIds)
{
    hosttest::ScratchDir dir;
    std::string path = dir.Write("guidblocklist.txt", GetParam().bytes);
    std::vector<std::string> ids = DecimalCandidates(path);
    std::vector<bool> hostVerdicts = HostVerdicts(dir.Path(), ids);

    std::vector<std::string> checkArgs{KESTRAWL_CHECK_PATH, "-q", path, "--id"};
    checkArgs.insert(checkArgs.end(), ids.begin(), ids.end());
    ProgramResult check = RunProgram(checkArgs);
    ASSERT_EQ(check.exitCode, GetParam().ExpectedExit()) << check.out << check.err;

    std::vector<bool> checkVerdicts = Verdicts(check.out, "refused ", "allowed ");
    ASSERT_EQ(hostVerdicts.size(), ids.size());
    ASSERT_EQ(checkVerdicts.size(), ids.size()) << check.out;
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_EQ(hostVerdicts[i], checkVerdicts[i]) << ids[i];
}

// --fix never changes what the plugin refuses without a line that says so:
// every ID whose verdict in the stand-in host differs between the list and
// its mended copy is named on standard error.
TEST_P(HostAgreement, FixNamesEveryIdWhoseVerdictItChanges)
{
    hosttest::ScratchDir before;
    hosttest::ScratchDir after;
    std::string path = before.Write("guidblocklist.txt", GetParam().bytes);
    ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", path});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    std::vector<std::string> ids = DecimalCandidates(path);
    std::vector<std::string> mendedIds =
        DecimalCandidates(after.Write("guidblocklist.txt", fix.out));
    ids.insert(ids.end(), mendedIds.begin(), mendedIds.end());

    std::vector<bool> was = HostVerdicts(before.Path(), ids);
    std::vector<bool> is = HostVerdicts(after.Path(), ids);
    ASSERT_EQ(was.size(), is.size());
    for (size_t i = 0; i < ids.size(); i++) {
        if (was[i] != is[i]) {
            EXPECT_NE(fix.err.find(hostside::Quoted(ids[i])), std::string::npos)
                << ids[i] << (is[i] ? " now refused" : " now allowed") << ":\n"
                << fix.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostAgreement, ::testing::ValuesIn(ListFixtures()),
                         caserows::ByName());

// The lines of text that begin with start, without it.
std::vector<std::string> LinesAfter(const std::string &text, const std::string &start)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0)
            lines.push_back(line.substr(start.size()));
    }
    return lines;
}

class TableChangeInHost : public ::testing::TestWithParam<TableChangeList>
{
};

// --fix names each entry that leaves or enters the table, after its mends,
// and the plugin in the stand-in host agrees: the count it loads changes by
// the entries named, and every ID it refuses or lets pass anew is named.
TEST_P(TableChangeInHost, NamesEveryEntryThatLeavesOrEntersTheTable)
{
    hosttest::ScratchDir before;
    hosttest::ScratchDir after;
    const std::string path = before.Write("guidblocklist.txt", GetParam().bytes);
    ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", path});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    // The mends are told first, then what they change of the table.
    std::vector<std::string> told;
    for (const std::string &line : LinesAfter(fix.err, path + ":")) {
        if (line.find(": fixed: ") == std::string::npos)
            told.push_back(line);
        else
            EXPECT_TRUE(told.empty()) << fix.err;
    }
    EXPECT_EQ(told, GetParam().told) << fix.err;

    int gone = 0;
    int came = 0;
    for (const std::string &line : told) {
        gone += line.find(" no longer stores ") != std::string::npos ||
                line.find(" in place of ") != std::string::npos;
        came += line.find(" now stores ") != std::string::npos;
    }
    std::vector<std::string> ids = DecimalCandidates(path);
    std::vector<std::string> mendedIds =
        DecimalCandidates(after.Write("guidblocklist.txt", fix.out));
    ids.insert(ids.end(), mendedIds.begin(), mendedIds.end());
    int loadedBefore = -1;
    int loadedAfter = -1;
    std::vector<bool> was = HostVerdicts(before.Path(), ids, &loadedBefore);
    std::vector<bool> is = HostVerdicts(after.Path(), ids, &loadedAfter);
    EXPECT_EQ(loadedAfter, loadedBefore - gone + came);
    ASSERT_EQ(was.size(), ids.size());
    ASSERT_EQ(is.size(), ids.size());
    for (size_t i = 0; i < ids.size(); i++) {
        bool named = false;
        for (const std::string &line : told)
            named = named || line.find(hostside::Quoted(ids[i])) != std::string::npos;
        EXPECT_EQ(named, was[i] != is[i]) << ids[i] << ":\n" << fix.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, TableChangeInHost, ::testing::ValuesIn(TableChangeLists()),
                         caserows::ByName());

class ExportRowInHost : public ::testing::TestWithParam<ExportRow>
{
};

// The gate (-q) before and after --fix, --strict on the mended list, and what
// the plugin in the stand-in host refuses of the IDs the row names once it
// is mended: a row that passes the gate refuses every decimal ID it names.
TEST_P(ExportRowInHost, GateAndPluginAgreeOnTheMendedRow)
{
    const ExportRow &row = GetParam();
    hosttest::ScratchDir before;
    hosttest::ScratchDir after;
    const std::string path = before.Write("guidblocklist.txt", row.list);
    EXPECT_EQ(RunProgram({KESTRAWL_CHECK_PATH, "-q", path}).exitCode, row.gateBefore);
    ProgramResult fix = RunProgram({KESTRAWL_CHECK_PATH, "--fix", path});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    EXPECT_EQ(fix.out, row.mended) << fix.err;
    const std::string mended = after.Write("guidblocklist.txt", fix.out);
    ProgramResult gate = RunProgram({KESTRAWL_CHECK_PATH, "-q", mended});
    EXPECT_EQ(gate.exitCode, row.gateAfter) << gate.out;
    ProgramResult strict = RunProgram({KESTRAWL_CHECK_PATH, "-q", "--strict", mended});
    EXPECT_EQ(strict.exitCode, row.strictAfter) << strict.out;
    EXPECT_EQ(strict.out.empty(), row.strictAfter == 0) << strict.out;

    std::vector<bool> expected;
    for (const std::string &id : row.ids)
        expected.push_back(std::find(row.refused.begin(), row.refused.end(), id) !=
                           row.refused.end());
    EXPECT_EQ(HostVerdicts(after.Path(), row.ids), expected) << fix.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, ExportRowInHost, ::testing::ValuesIn(ExportRows()),
                         caserows::ByName());

class ModeratorShapeInHost : public ::testing::TestWithParam<ModeratorShape>
{
};

// The gate as CI runs it, on each shape a moderator's list comes in:
// --fix, then -q on the mended list, then the plugin in the stand-in host
// with the IDs the moderator meant.  Either the host refuses every one of
// them, or the gate fails.  With --strict on both, as for servers that
// render decimal IDs, that holds of every shape; without it, of every shape
// whose IDs the list gives in decimal, and the other forms stay as they are.
TEST_P(ModeratorShapeInHost, GateFailsOrTheHostRefusesEveryIntendedId)
{
    const ModeratorShape &shape = GetParam();
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "--strict" : "plain");
        hosttest::ScratchDir before;
        hosttest::ScratchDir after;
        std::vector<std::string> fixArgs{KESTRAWL_CHECK_PATH, "--fix"};
        std::vector<std::string> gateArgs{KESTRAWL_CHECK_PATH, "-q"};
        if (strict) {
            fixArgs.push_back("--strict");
            gateArgs.push_back("--strict");
        }
        fixArgs.push_back(before.Write("guidblocklist.txt", shape.list));
        ProgramResult fix = RunProgram(fixArgs);
        ASSERT_EQ(fix.exitCode, 0) << fix.err;
        gateArgs.push_back(after.Write("guidblocklist.txt", fix.out));
        ProgramResult gate = RunProgram(gateArgs);
        const std::vector<bool> verdicts = HostVerdicts(after.Path(), shape.intended);
        const bool allRefused =
            std::find(verdicts.begin(), verdicts.end(), false) == verdicts.end();
        if (strict || !shape.otherForm) {
            EXPECT_TRUE(gate.exitCode != 0 || allRefused) << fix.out << gate.out;
        } else {
            EXPECT_EQ(fix.err.find(": fixed: converted "), std::string::npos) << fix.err;
        }
        if (strict) {
            EXPECT_EQ(gate.exitCode, shape.strictGateFails ? 1 : 0) << fix.out << gate.out;
            EXPECT_EQ(allRefused, !shape.strictGateFails) << fix.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ModeratorShapeInHost, ::testing::ValuesIn(ModeratorShapes()),
                         [](const auto &param) { return std::string(param.param.name); });

struct MendedList {
    const char *fixture;
    std::vector<std::string> ids; // every ID the list holds
};

// Named after the fixture it mends.
void PrintTo(const MendedList &list, std::ostream *os)
{
    *os << list.fixture;
}

// The lists that reach the plugin as junk, mended by --fix so that the
// plugin in the stand-in host refuses every ID in them.
class MendedListInHost : public ::testing::TestWithParam<MendedList>
{
};

TEST_P(MendedListInHost, RefusesEveryIdTheListHolds)
{
    const ListFixture *list = nullptr;
    static const std::vector<ListFixture> fixtures = ListFixtures();
    for (const ListFixture &fixture : fixtures)
        list = fixture.name == std::string(GetParam().fixture) ? &fixture : list;
    ASSERT_NE(list, nullptr);
    hosttest::ScratchDir before;
    hosttest::ScratchDir after;
    ProgramResult fix =
        RunProgram({KESTRAWL_CHECK_PATH, "--fix", before.Write("guidblocklist.txt", list->bytes)});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    after.Write("guidblocklist.txt", fix.out);

    std::vector<bool> was = HostVerdicts(before.Path(), GetParam().ids);
    std::vector<bool> is = HostVerdicts(after.Path(), GetParam().ids);
    EXPECT_NE(was, is) << "the list as it was must let some ID pass";
    EXPECT_EQ(is, std::vector<bool>(GetParam().ids.size(), true)) << fix.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MendedListInHost,
    ::testing::Values(MendedList{"OldMacLongFirstLine", {"76561198000000001", "76561198000000002"}},
                      MendedList{"CrInTheDroppedTail", {"1", "76561198000000003"}},
                      MendedList{"MarkOfAJoinedFile", {"76561198000000001", "76561198000000002"}},
                      MendedList{"JoinedUtf16Files", {"1", "2"}},
                      MendedList{"Utf16NoMarkShortFirstLine", {"1", "22"}},
                      MendedList{"Utf16MarkAfterANul", {"1"}},
                      MendedList{"TwoUtf8MarksBeforeUtf16", {"76561198000000001"}},
                      MendedList{"MarkThenCrJustPastTheCut", {"76561198000000001"}}),
    [](const auto &param) { return std::string(param.param.fixture); });

} // namespace
