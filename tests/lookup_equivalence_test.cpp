// The lookup's answer, however its comparison is made fast, against the
// comparison written out the slow way: every byte of both texts mapped through
// tolower(), walked until the first mapped pair that differs.  Both in the C
// locale and in one whose table folds bytes above 0x7F too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

#include "case_rows.h"
#include "plugin_fixture.h"
#include "test_locale.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

// Equal when both texts have the same length and their bytes agree after
// tolower(), NULs included.
bool MappedWalkEqual(const std::string &listed, const std::string &queried)
{
    const unsigned char *p1 = reinterpret_cast<const unsigned char *>(listed.c_str());
    const unsigned char *p2 = reinterpret_cast<const unsigned char *>(queried.c_str());
    for (;; p1++, p2++) {
        int c1 = std::tolower(*p1);
        int c2 = std::tolower(*p2);
        if (c1 != c2)
            return false;
        if (c1 == 0)
            return true;
    }
}

bool AnyEntryEqual(const std::vector<std::string> &entries, const std::string &queried)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string &entry) { return MappedWalkEqual(entry, queried); });
}

std::string Show(const std::string &text)
{
    return ::testing::PrintToString(text);
}

class LookupEquivalence : public PluginTest
{
  protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        fakehost::Host().recordCalls = false;
    }

    // Every query whose refusal differs from the walk's answer over entries,
    // which are the list's lines exactly as the loader stores them.
    std::vector<std::string> Disagreements(const std::vector<std::string> &entries,
                                           const std::vector<std::string> &queries)
    {
        std::vector<std::string> wrong;
        for (const std::string &query : queries) {
            bool expected = AnyEntryEqual(entries, query);
            if (Refuses(query) != expected)
                wrong.push_back(Show(query) + (expected ? " not refused" : " refused"));
        }
        return wrong;
    }

    // Sets LC_CTYPE to the Latin-1 locale for the rest of the test, or
    // leaves it C.
    void UseLocale(bool latin1)
    {
        if (latin1)
            locale_.emplace();
    }

  private:
    std::optional<testlocale::Latin1Ctype> locale_;
};

// The locale each case runs in, in its name.
std::string LocaleName(bool latin1)
{
    return latin1 ? "Latin1" : "C";
}

// ---- Every pair of single bytes ---------------------------------------------

// Bytes that the loader keeps as a line of their own: not blanks it trims and
// not the start of a comment.
bool SurvivesAlone(int byte)
{
    return byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n' && byte != '#' &&
           byte != '/';
}

struct Framing {
    const char *name;
    std::string prefix;
    std::string suffix;
    bool onlySurvivors; // list only the bytes that survive without framing
};

class SingleBytes : public LookupEquivalence,
                    public ::testing::WithParamInterface<std::tuple<Framing, bool>>
{
};

TEST_P(SingleBytes, RefusedExactlyWhenTheMappedWalkSaysEqual)
{
    const Framing &f = std::get<0>(GetParam());
    UseLocale(std::get<1>(GetParam()));
    std::vector<std::string> queries;
    for (int b2 = 1; b2 < 256; b2++)
        queries.push_back(f.prefix + static_cast<char>(b2) + f.suffix);

    for (int b1 = 1; b1 < 256; b1++) {
        if (f.onlySurvivors && !SurvivesAlone(b1))
            continue;
        const std::string listed = f.prefix + static_cast<char>(b1) + f.suffix;
        LoadList({listed});
        std::vector<std::string> wrong = Disagreements({listed}, queries);
        EXPECT_TRUE(wrong.empty()) << "listed " << Show(listed) << ": " << wrong.size()
                                   << " queries wrong, first " << wrong.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, SingleBytes,
                         ::testing::Combine(::testing::Values(Framing{"Alone", "", "", true},
                                                              Framing{"Inside", "x", "y", false},
                                                              Framing{"LastOfSecondWord", "abcdeF1",
                                                                      "z", false}),
                                            ::testing::Bool()),
                         [](const auto &param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    LocaleName(std::get<1>(param.param));
                         });

// ---- Lists built to catch a comparison that stops too early or too late -------

// 62 characters, every letter in both cases.
const std::string k62 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// n letters in alternating case, "aBaB...".
std::string Alternating(size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; i++)
        text += i % 2 == 0 ? 'a' : 'B';
    return text;
}

std::string Mapped(std::string text, int (*map)(int))
{
    for (char &c : text)
        c = static_cast<char>(map(static_cast<unsigned char>(c)));
    return text;
}

// Texts close to entry: itself in other cases, cut short, run on, and with one
// byte in another case or another byte, at every position.
std::vector<std::string> Neighbours(const std::string &entry)
{
    std::vector<std::string> texts{
        entry,        Mapped(entry, ::toupper), Mapped(entry, ::tolower), entry + "a", entry + "A0",
        entry + entry};
    for (size_t n = 1; n < entry.size(); n++)
        texts.push_back(Mapped(entry.substr(0, n), ::toupper));
    for (size_t i = 0; i < entry.size(); i++) {
        std::string flipped = entry;
        unsigned char c = static_cast<unsigned char>(entry[i]);
        flipped[i] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
        texts.push_back(flipped);
        std::string other = entry;
        other[i] = static_cast<char>(c == 0xFF ? 1 : c + 1);
        texts.push_back(other);
    }
    return texts;
}

struct ListCase {
    const char *name;
    std::vector<std::string> lines; // each stored by the loader as it is
};

std::vector<ListCase> ListCases()
{
    std::vector<std::string> digits;
    for (int i = 0; i < 40; i++)
        digits.push_back(std::to_string(76561198000010000ULL + static_cast<uint64_t>(i * 7)));
    return {
        {"MixedCaseIds", {"STEAM_0:1:12345", "AbCdEf", "[U:1:99]", "mIxEd-Case_ID.42"}},
        {"CommonPrefixOf62", {k62 + "a", k62 + "B", k62 + "~", k62, k62.substr(0, 61) + "Q"}},
        {"LengthsAroundWordEnds",
         {Alternating(1), Alternating(3), Alternating(5), Alternating(8), Alternating(13),
          Alternating(16), Alternating(17), Alternating(62), Alternating(63)}},
        {"BytesAboveAscii", {"\xC4x", "\xE4\xFF", "caf\xC3\xA9", "\x80\x81\xFE"}},
        // Letters in Latin-1, mixed with signs that differ from them by 0x20.
        {"Latin1Letters", {"\xC9T\xC9", "Stra\xDF", "\xC0\xFE\xDE\xD7", "caf\xE9", k62 + "\xD0"}},
        {"ControlBytesInside", {"a\x01z", "a\x7Fz", "\vX\f", "\rCR"}},
        {"SharedLeadingDigits", digits},
    };
}

class ListLookup : public LookupEquivalence,
                   public ::testing::WithParamInterface<std::tuple<ListCase, bool>>
{
};

// The neighbours are made in the test's locale, so that in Latin-1 they
// include the other case of its letters above 0x7F.
TEST_P(ListLookup, RefusedExactlyWhenTheMappedWalkSaysEqual)
{
    const std::vector<std::string> &entries = std::get<0>(GetParam()).lines;
    UseLocale(std::get<1>(GetParam()));
    LoadList(entries);
    std::vector<std::string> queries;
    for (const std::string &entry : entries) {
        std::vector<std::string> near = Neighbours(entry);
        queries.insert(queries.end(), near.begin(), near.end());
    }
    std::vector<std::string> wrong = Disagreements(entries, queries);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << queries.size()
                               << " queries wrong, first " << wrong.front();
}

INSTANTIATE_TEST_SUITE_P(Lists, ListLookup,
                         ::testing::Combine(::testing::ValuesIn(ListCases()), ::testing::Bool()),
                         [](const auto &param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    LocaleName(std::get<1>(param.param));
                         });

} // namespace
