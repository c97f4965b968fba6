// The programs an operator copies to a game server need nothing there but
// the 32-bit C library: no C++ runtime, no other shared library.
#include <gtest/gtest.h>

#include "elf_reader.h"

namespace
{

class ShippedProgram : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ShippedProgram, NeedsOnlyTheCLibrary)
{
    ElfDynamicInfo info;
    std::string error;
    ASSERT_TRUE(ReadElfDynamicInfo(GetParam(), &info, &error)) << error;
    EXPECT_TRUE(info.elf32);
    for (const std::string &library : info.needed)
        EXPECT_TRUE(library == "libc.so.6" || library == "ld-linux.so.2")
            << GetParam() << " needs " << library;
}

INSTANTIATE_TEST_SUITE_P(Programs, ShippedProgram,
                         ::testing::Values(KESTRAWL_CHECK_PATH, PLUGHOST_PATH),
                         [](const auto &param) {
                             return std::string(param.index == 0 ? "KestrawlCheck" : "Plughost");
                         });

} // namespace
