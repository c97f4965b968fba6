// The built kestrawl.so as the host's dynamic loader sees it: format, exports,
// imports, needed libraries and, in hardened builds, the hardening markers.
#include <gtest/gtest.h>

#include <elf.h>

#include "elf_reader.h"
#include "fake_host.h"
#include "host_services.h"

namespace
{

class BinaryContract : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(ReadElfDynamicInfo(fakehost::PluginPath(), &elf, &error)) << error;
    }
    ElfDynamicInfo elf;
};

TEST_F(BinaryContract, IsA32BitX86SharedObject)
{
    EXPECT_TRUE(elf.elf32);
    EXPECT_TRUE(elf.littleEndian);
    EXPECT_EQ(elf.machine, unsigned{EM_386});
    EXPECT_EQ(elf.type, unsigned{ET_DYN});
}

TEST_F(BinaryContract, DefinesExactlyTheThreeEntryPoints)
{
    EXPECT_EQ(elf.defined,
              (std::set<std::string>{"OnInfoRequest", "OnInit", "OnPlayerGetBanStatus"}));
}

TEST_F(BinaryContract, NeedsLibcAlone)
{
    EXPECT_EQ(elf.needed, std::set<std::string>{"libc.so.6"});
}

TEST_F(BinaryContract, ImportsExactlyTheSixHostServices)
{
    EXPECT_EQ(hostservices::Among(elf.imported), hostservices::kSix);
}

TEST_F(BinaryContract, ImportsNoHeapAndNoCxxRuntime)
{
    const std::set<std::string> heap{"malloc",        "calloc",   "realloc", "reallocarray",
                                     "free",          "memalign", "valloc",  "pvalloc",
                                     "aligned_alloc", "strdup",   "strndup", "posix_memalign",
                                     "asprintf",      "vasprintf"};
    for (const std::string &name : elf.imported) {
        SCOPED_TRACE(name);
        EXPECT_EQ(heap.count(name), 0u) << "heap allocation";
        EXPECT_NE(name.rfind("_Z", 0), 0u) << "C++ runtime (operator new, delete, ...)";
        EXPECT_NE(name.rfind("__gxx_", 0), 0u);
        EXPECT_NE(name.rfind("_Unwind_", 0), 0u);
        // __cxa_finalize is glibc's, referenced weakly by the start-up code;
        // every other __cxa_ symbol belongs to the C++ runtime.
        if (name != "__cxa_finalize") {
            EXPECT_NE(name.rfind("__cxa_", 0), 0u);
        }
    }
}

TEST_F(BinaryContract, HasNoTextRelocations)
{
    EXPECT_FALSE(elf.hasTextRelocations);
}

#ifdef KESTRAWL_HARDENED
TEST_F(BinaryContract, IsHardened)
{
    EXPECT_TRUE(elf.hasRelro) << "no PT_GNU_RELRO";
    EXPECT_TRUE(elf.bindNow) << "RELRO is only full with BIND_NOW";
    EXPECT_FALSE(elf.stackExecutable);
    EXPECT_EQ(elf.imported.count("__stack_chk_fail"), 1u) << "no stack protector";
}
#endif

} // namespace
