// The checker and the plugin agree as an operator would see them: each
// fixture is the list file of a stand-in host session with the real
// kestrawl.so, and the same IDs go to kestrawl-check --id.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "host_test_support.h"
#include "id_text.h"
#include "list_fixtures.h"
#include "list_rules.h"
#include "run_program.h"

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
    EXPECT_TRUE(listcheck::CheckListFile(path, &checked, &summary, &error)) << error;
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
        if (plughost::ParseIdText(text.c_str(), &id))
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

class HostAgreement : public ::testing::TestWithParam<ListFixture>
{
};

TEST_P(HostAgreement, PluginInStandInHostAndCheckerRefuseTheSameIds)
{
    hosttest::ScratchDir dir;
    std::string path = dir.Write("guidblocklist.txt", GetParam().bytes);
    std::vector<std::string> ids = DecimalCandidates(path);

    // Both IDs of a query render as the same text, so a refusal means that
    // text is listed.
    std::string queries;
    for (const std::string &id : ids)
        queries.append(id).append(" ").append(id).append(" player\n");
    ProgramResult host =
        RunProgram({PLUGHOST_PATH, "--root", dir.Path(), KESTRAWL_PLUGIN_PATH}, queries);
    ASSERT_EQ(host.exitCode, 0) << host.out << host.err;

    std::vector<std::string> checkArgs{KESTRAWL_CHECK_PATH, "-q", path, "--id"};
    checkArgs.insert(checkArgs.end(), ids.begin(), ids.end());
    ProgramResult check = RunProgram(checkArgs);
    ASSERT_EQ(check.exitCode, GetParam().ExpectedExit()) << check.out << check.err;

    std::vector<bool> hostVerdicts = Verdicts(host.out, "plughost: refused", "plughost: allowed");
    std::vector<bool> checkVerdicts = Verdicts(check.out, "refused ", "allowed ");
    ASSERT_EQ(hostVerdicts.size(), ids.size()) << host.out;
    ASSERT_EQ(checkVerdicts.size(), ids.size()) << check.out;
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_EQ(hostVerdicts[i], checkVerdicts[i]) << ids[i];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostAgreement, ::testing::ValuesIn(ListFixtures()),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
