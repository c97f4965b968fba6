// kestrawl-check(1)'s OPTIONS, written by hand, held to the table the parser
// and --help are made from, both ways: every option of the table has its
// entry in the page, and every entry of the page is an option of the table.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host_test_support.h"

namespace
{

using listcheck::Option;

// The tag lines of the page's OPTIONS: the line after each ".TP", with the
// page's "\-" read as the "-" a reader sees.
std::vector<std::string> OptionTags(const std::string &page)
{
    std::istringstream lines(page);
    std::vector<std::string> tags;
    std::string line;
    bool inOptions = false;
    bool tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0)
            inOptions = line == ".SH OPTIONS";
        else if (inOptions && tagNext)
            tags.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
        tagNext = inOptions && line == ".TP";
    }
    return tags;
}

// The options a tag names: "-q" and "--quiet" of ".BR -q \", \" --quiet".
std::vector<std::string> OptionsOf(const std::string &tag)
{
    const std::regex option(R"((^|[ "])(--?[a-z][a-z-]*|--)(?=[ "]|$))");
    std::vector<std::string> names;
    for (std::sregex_iterator it(tag.begin(), tag.end(), option), end; it != end; ++it)
        names.push_back((*it)[2]);
    return names;
}

// Each name a row answers to, as a line writes it: "-q", "--quiet", "--".
std::map<std::string, const Option *> TableNames()
{
    std::map<std::string, const Option *> names;
    for (const Option &row : listcheck::Options()) {
        names[std::string("--") + row.name] = &row;
        if (row.letter != 0)
            names[std::string{'-', row.letter}] = &row;
    }
    return names;
}

// The word the page gives a value: "name" for NAME, "text" for TEXT...
std::string PageWord(const char *value)
{
    std::string word;
    for (const char *c = value; *c != '\0' && *c != '.'; c++)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return word;
}

class ManualOptions : public testing::Test
{
  protected:
    std::vector<std::string> tags_ =
        OptionTags(hosttest::ReadFile(KESTRAWL_SOURCE_DIR "/man/kestrawl-check.1"));
    std::map<std::string, const Option *> table_ = TableNames();
};

TEST_F(ManualOptions, EveryEntryOfThePageIsOneOptionOfTheTable)
{
    ASSERT_FALSE(tags_.empty()) << "no .TP entry under .SH OPTIONS";
    for (const std::string &tag : tags_) {
        SCOPED_TRACE(tag);
        const std::vector<std::string> names = OptionsOf(tag);
        ASSERT_FALSE(names.empty()) << "an entry of OPTIONS that names no option";
        std::set<const Option *> rows;
        for (const std::string &name : names) {
            const auto row = table_.find(name);
            EXPECT_NE(row, table_.end()) << "the page names " << name << ", which is no option";
            if (row != table_.end())
                rows.insert(row->second);
        }
        EXPECT_LE(rows.size(), 1U) << "one entry of the page names two options of the table";
    }
}

TEST_F(ManualOptions, EveryOptionOfTheTableHasItsEntryInThePage)
{
    std::set<std::string> inPage;
    for (const std::string &tag : tags_) {
        for (const std::string &name : OptionsOf(tag))
            inPage.insert(name);
    }
    for (const auto &[name, row] : table_)
        EXPECT_EQ(inPage.count(name), 1U) << "the page's OPTIONS have no entry for " << name;
}

// The page calls a value what --help calls it, in its own letter case.
TEST_F(ManualOptions, TheEntryNamesTheValueTheTableGives)
{
    for (const std::string &tag : tags_) {
        const std::vector<std::string> names = OptionsOf(tag);
        const auto row = names.empty() ? table_.end() : table_.find(names.back());
        if (row == table_.end() || row->second->value == nullptr)
            continue;
        const std::string word = PageWord(row->second->value);
        EXPECT_TRUE(std::regex_search(tag, std::regex("\" " + word + "\"")))
            << tag << " does not call the value of " << names.back() << " " << word;
    }
}

} // namespace
