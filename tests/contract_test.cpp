// The built kestrawl.so as the host's dynamic loader sees it: format, exports,
// imports, needed libraries, the C library versions it needs and, in hardened
// builds, the hardening markers.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <map>
#include <vector>

#include "elf_reader.h"
#include "fake_host.h"

namespace
{

// The compiler that built the plugin, which the build passes in as a macro; the one that built
// this test does not matter.
enum class Compiler { Gcc, Clang };

#ifdef KESTRAWL_PLUGIN_BUILT_BY_CLANG
constexpr Compiler kThisCompiler = Compiler::Clang;
#else
constexpr Compiler kThisCompiler = Compiler::Gcc;
#endif

// One row of the allow-list. An import passes when the plugin's compiler is in by and its binding,
// weak or strong, is exactly the one given here.
struct AllowedImport {
    std::vector<Compiler> by; // the compilers whose plugin may import it
    bool weak;                // must stay weak: the plugin loads without it
    const char *reason;
};

// Stands before kAllowedImports because that map copies it during start-up, and objects in one
// source file are constructed in the order they are written.
const std::vector<Compiler> kBoth{Compiler::Gcc, Compiler::Clang};

// Everything the plugin may take from outside besides the six host services.
// A call to anything else, a file or heap function say, fails the contract.
const std::map<std::string, AllowedImport> kAllowedImports{
    {"strlen", {kBoth, false, "the length of the ID text and of a list line"}},
    {"strncpy", {kBoth, false, "the zero-padding bounded copy of an entry and of the reason"}},
    {"memmove", {kBoth, false, "trimming a list line, where _FORTIFY_SOURCE is off (Debug)"}},
    {"__memmove_chk", {kBoth, false, "the same, fortified: _FORTIFY_SOURCE checks the length"}},
    {"tolower", {kBoth, false, "the letter-case rule, where the optimiser does not inline it"}},
    {"__ctype_tolower_loc",
     {kBoth, false, "the letter-case rule inlined by <ctype.h>: the locale's table"}},
    {"memcpy",
     {{Compiler::Clang},
      false,
      "clang turns strncpy of the constant name and description into it"}},
    {"__stack_chk_fail", {kBoth, false, "-fstack-protector-strong: a smashed canary aborts"}},
    {"__cxa_finalize", {kBoth, true, "start-up code: runs the object's destructors at dlclose"}},
    {"__gmon_start__", {kBoth, true, "start-up code: profiling hook, absent unless profiled"}},
    {"_ITM_registerTMCloneTable", {kBoth, true, "start-up code: transactional memory, unused"}},
    {"_ITM_deregisterTMCloneTable", {kBoth, true, "start-up code: transactional memory, unused"}},
};

// rfind with position 0 can match only at the start, so this is a prefix test. It accepts any
// Plugin_ name; the exact six are held by ImportsExactlyTheSixHostServices.
bool IsHostService(const std::string &name)
{
    return name.rfind("Plugin_", 0) == 0;
}

// The oldest C library the plugin must load on: glibc 2.4, from 2006.
const std::vector<int> kGlibcFloor{2, 4};

class BinaryContract : public ::testing::Test
{
  protected:
    // Parses the plugin anew for each test. A failed ASSERT here keeps the test body from running
    // on an empty elf, where several checks would pass without having looked at anything.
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
    // Compares whole sets, so an extra export fails as well as a missing one. Local symbols are
    // not in defined and do not count.
    EXPECT_EQ(elf.defined,
              (std::set<std::string>{"OnInfoRequest", "OnInit", "OnPlayerGetBanStatus"}));
}

TEST_F(BinaryContract, NeedsLibcAlone)
{
    EXPECT_EQ(elf.needed, std::set<std::string>{"libc.so.6"});
}

TEST_F(BinaryContract, ImportsExactlyTheSixHostServices)
{
    std::set<std::string> services;
    for (const std::string &name : elf.imported) {
        if (name.rfind("Plugin_", 0) == 0)
            services.insert(name);
    }
    // Equality also catches a service the plugin has stopped importing, which the allow-list test
    // below would let through.
    EXPECT_EQ(services, (std::set<std::string>{"Plugin_Printf", "Plugin_PrintError",
                                               "Plugin_FS_SV_FOpenFileRead", "Plugin_FS_ReadLine",
                                               "Plugin_FS_FCloseFile", "Plugin_SteamIDToString"}));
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
        // _Z starts every C++ name mangled by the Itanium ABI, which g++ and clang follow on
        // Linux; operator new(unsigned int), for one, is _Znwj.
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

TEST_F(BinaryContract, ImportsOnlyTheAllowedLibcFunctions)
{
    for (const std::string &name : elf.imported) {
        if (IsHostService(name))
            continue;
        SCOPED_TRACE(name);
        auto allowed = kAllowedImports.find(name);
        // ASSERT rather than EXPECT, since the lines below dereference the iterator and must not
        // do so at end().
        ASSERT_TRUE(allowed != kAllowedImports.end()) << "not on the allow-list of imports";
        const std::vector<Compiler> &by = allowed->second.by;
        // A memcpy import, for example, passes in a clang plugin but fails in a gcc one, whose
        // compiler is not in that row.
        EXPECT_NE(std::find(by.begin(), by.end(), kThisCompiler), by.end())
            << "allowed only in the other compiler's plugin";
        // count on a set is 0 or 1, so binding is checked both ways: __cxa_finalize must give 1
        // and strlen must give 0. A strong start-up symbol would stop the plugin from loading
        // where nothing defines it.
        EXPECT_EQ(elf.weakImports.count(name), allowed->second.weak ? 1u : 0u)
            << (allowed->second.weak ? "must stay a weak reference" : "must be a strong one");
    }
}

TEST_F(BinaryContract, NeedsNoCLibraryVersionAboveTheFloor)
{
    // Without this entry the loops below could run over nothing and pass.
    ASSERT_EQ(elf.versionNeeds.count("libc.so.6"), 1u) << "no .gnu.version_r entry for libc";
    for (const auto &[library, versions] : elf.versionNeeds) {
        for (const std::string &version : versions) {
            std::vector<int> parts = GlibcVersion(version);
            // Must come before the comparison: an empty vector sorts below every other, so a name
            // such as GLIBC_PRIVATE would pass as old enough.
            ASSERT_FALSE(parts.empty())
                << library << " " << version << ": not a public glibc version";
            // Vectors compare number by number: {2, 3, 4} is below {2, 4} because 3 < 4, while {2,
            // 34} is above it. Compared as text, "2.34" would wrongly sort below "2.4".
            EXPECT_LE(parts, kGlibcFloor) << library << " " << version << ": above GLIBC_2.4";
        }
    }
    // Goes over the versions again by symbol, so that a failure names the function that brought
    // the newer version in.
    for (const auto &[symbol, version] : elf.importVersions) {
        EXPECT_LE(GlibcVersion(version), kGlibcFloor) << symbol << " needs " << version;
    }
}

TEST_F(BinaryContract, HasNoTextRelocations)
{
    EXPECT_FALSE(elf.hasTextRelocations);
}

// g++ and clang give the plugin the same markers, and both fortify memmove.
#ifdef KESTRAWL_HARDENED
TEST_F(BinaryContract, IsHardened)
{
    EXPECT_TRUE(elf.hasRelro) << "no PT_GNU_RELRO";
    // With lazy binding the loader fills in function addresses at the first call, so that part of
    // the table has to stay writable.
    EXPECT_TRUE(elf.bindNow) << "RELRO is only full with BIND_NOW";
    EXPECT_FALSE(elf.stackExecutable);
    EXPECT_EQ(elf.imported.count("__stack_chk_fail"), 1u) << "no stack protector";
    size_t fortified = 0;
    for (const std::string &name : elf.imported) {
        // The two ends take six characters, so more than six means a name stands between them.
        // __memmove_chk counts; __stack_chk_fail does not, as it ends in "fail".
        if (name.rfind("__", 0) == 0 && name.size() > 6 && name.substr(name.size() - 4) == "_chk")
            fortified++;
    }
    EXPECT_GE(fortified, 1u) << "no fortified __*_chk call: _FORTIFY_SOURCE is off";
}
#endif

} // namespace
