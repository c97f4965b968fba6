// The checker and the plugin must agree on what a list file blocks: each
// fixture goes through the checker's rules and, line for line as the stand-in
// host reads it, through the real kestrawl.so.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "case_rows.h"
#include "host_test_support.h"
#include "list/list_fix.h"
#include "list/list_rules.h"
#include "list_files.h"
#include "list_fixtures.h"
#include "list_recorder.h"
#include "plugin_fixture.h"

namespace
{

std::string Mapped(const std::string &text, int (*map)(int))
{
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(map(static_cast<unsigned char>(c)));
    return out;
}

// ID texts worth trying on a list: each line's text in the forms an operator
// or a host might produce, and a few fixed ones.
std::vector<std::string> Candidates(const listcheck::ListRecorder &checked)
{
    std::vector<std::string> texts{"",
                                   "0",
                                   "1",
                                   "76561198000000001",
                                   "76561198000000002",
                                   "abc",
                                   std::string(63, '7'),
                                   std::string(64, '7')};
    for (const listcheck::DeliveredLine &line : checked.lines) {
        std::string text = line.bytes.substr(0, line.bytes.find('\0'));
        for (const std::string &form : {text, text.substr(0, 63), text.substr(0, 62)}) {
            texts.push_back(form);
            texts.push_back(Mapped(form, ::toupper));
            texts.push_back(Mapped(form, ::tolower));
            size_t cut = form.find_first_of(" \t\r\n#;/\v\f");
            texts.push_back(form.substr(0, cut));
            if (form.size() > 3)
                texts.push_back(form.substr(3));
        }
    }
    for (const listcheck::LineVerdict &verdict : checked.verdicts) {
        texts.push_back(verdict.entry);
        texts.push_back(verdict.entry + "0");
        texts.push_back(verdict.trimmed);
    }
    return texts;
}

class Agreement : public PluginTest, public ::testing::WithParamInterface<ListFixture>
{
};

TEST_P(Agreement, CheckerAndPluginRefuseTheSameIdTexts)
{
    hosttest::ScratchDir dir;
    std::string path = dir.Write("guidblocklist.txt", GetParam().bytes);
    listcheck::ListRecorder checked;
    listcheck::ListSummary summary;
    std::string error;
    ASSERT_TRUE(listtest::CheckListFile(path, &checked, &summary, &error)) << error;

    std::vector<std::string> script;
    for (const listcheck::DeliveredLine &line : checked.lines)
        script.push_back(line.bytes);
    LoadList(script);

    size_t refused = 0;
    for (const std::string &text : Candidates(checked)) {
        bool checkerRefuses = listcheck::FindRefusingLine(summary, text) != 0;
        EXPECT_EQ(Refuses(text), checkerRefuses) << ::testing::PrintToString(text);
        refused += checkerRefuses;
    }
    EXPECT_EQ(refused > 0, !summary.entries.empty()) << "the candidates must include listed IDs";
}

// The texts named, letter case ignored.
std::set<std::string> Named(const std::vector<listcheck::LineText> &entries)
{
    std::set<std::string> named;
    for (const listcheck::LineText &entry : entries)
        named.insert(listcheck::LowerCase(entry.text));
    return named;
}

class MendAgreement : public PluginTest
{
  protected:
    // What the plugin refuses of texts with the list whose bytes are given,
    // read line for line as the checker says the host delivers them.
    std::vector<bool> RefusedWith(const std::string &bytes, const std::vector<std::string> &texts)
    {
        listcheck::ListRecorder checked;
        listcheck::CheckText(bytes, &checked);
        std::vector<std::string> script;
        for (const listcheck::DeliveredLine &line : checked.lines)
            script.push_back(line.bytes);
        LoadList(script);
        std::vector<bool> refused;
        for (const std::string &text : texts)
            refused.push_back(Refuses(text));
        return refused;
    }

    // The mend names as leaving the table every entry of the list that the
    // plugin refuses with it and not with the mended list, as entering it
    // every one of the mended list in the other case, and no other.
    void ExpectEveryChangeNamed(const std::string &bytes)
    {
        listcheck::MendedList mended;
        std::string error;
        ASSERT_TRUE(listcheck::MendList(
            bytes, [](const listcheck::LineText &) {}, &mended, &error))
            << error;
        std::vector<std::string> texts;
        for (const auto *entries : {&mended.before, &mended.after}) {
            for (const listcheck::LineText &entry : *entries) {
                texts.push_back(entry.text);
                texts.push_back(Mapped(entry.text, ::toupper));
            }
        }
        const std::vector<bool> was = RefusedWith(bytes, texts);
        const std::vector<bool> is = RefusedWith(mended.bytes, texts);
        const std::set<std::string> removed = Named(mended.removed);
        const std::set<std::string> added = Named(mended.added);
        EXPECT_EQ(removed.size(), mended.removed.size()) << "each entry is named once";
        EXPECT_EQ(added.size(), mended.added.size()) << "each entry is named once";
        for (size_t i = 0; i < texts.size(); i++) {
            const std::string key = listcheck::LowerCase(texts[i]);
            EXPECT_EQ(removed.count(key) != 0, was[i] && !is[i])
                << ::testing::PrintToString(texts[i]);
            EXPECT_EQ(added.count(key) != 0, is[i] && !was[i])
                << ::testing::PrintToString(texts[i]);
        }
    }
};

class FixAgreement : public MendAgreement, public ::testing::WithParamInterface<ListFixture>
{
};

TEST_P(FixAgreement, MendNamesEveryEntryWhosePresenceInTheTableChanges)
{
    ExpectEveryChangeNamed(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixAgreement, ::testing::ValuesIn(ListFixtures()),
                         caserows::ByName());

TEST_F(MendAgreement, MendNamesEveryEntryWhosePresenceInTheTableChanges)
{
    for (const TableChangeList &list : TableChangeLists()) {
        SCOPED_TRACE(list.name);
        ExpectEveryChangeNamed(list.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Agreement, ::testing::ValuesIn(ListFixtures()),
                         caserows::ByName());

} // namespace
