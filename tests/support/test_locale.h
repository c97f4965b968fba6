// The locale the tests build (tests/CMakeLists.txt), in which letter case
// goes past ASCII: its lower-case table maps the Latin-1 capitals, e.g. 0xC9
// (E acute) to 0xE9, where the C locale's maps A to Z alone.  Needs
// KESTRAWL_TEST_LOCALE_DIR and KESTRAWL_TEST_LOCALE, which
// kestrawl_use_test_locale() defines.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace testlocale
{

inline const char kName[] = KESTRAWL_TEST_LOCALE;

// What a child needs to run in the locale, for ProgramSetup::environment.
inline std::vector<std::string> Environment()
{
    return {std::string("LOCPATH=") + KESTRAWL_TEST_LOCALE_DIR, std::string("LC_ALL=") + kName};
}

// Makes the locale this process's LC_CTYPE, which is what tolower() and the
// plugin's lookup read, for as long as it lives; back to C after.
class Latin1Ctype
{
  public:
    Latin1Ctype()
    {
        setenv("LOCPATH", KESTRAWL_TEST_LOCALE_DIR, 1);
        const char *set = std::setlocale(LC_CTYPE, kName);
        EXPECT_NE(set, nullptr) << "cannot load the locale " << kName << " from "
                                << KESTRAWL_TEST_LOCALE_DIR;
        EXPECT_EQ(std::tolower(0xC9), 0xE9) << "the locale does not fold Latin-1 capitals";
    }
    ~Latin1Ctype() { std::setlocale(LC_CTYPE, "C"); }
    Latin1Ctype(const Latin1Ctype &) = delete;
    Latin1Ctype &operator=(const Latin1Ctype &) = delete;
};

} // namespace testlocale
