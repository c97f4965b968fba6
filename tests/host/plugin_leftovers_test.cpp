// What a plugin run leaves behind in the host's process, whether the plugin
// ran or was refused on the way: no descriptor open and nothing loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "case_rows.h"
#include "elf_forge.h"
#include "file_service.h"
#include "host_test_support.h"
#include "plugin_loader.h"
#include "plugin_mapped.h"
#include "services.h"
#include "session.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

// One run of a plugin: the file to hand to RunPlugin and the exit status it must return. The name
// also ends the test's own name.
struct LeftoverCase {
    const char *name;
    std::string plugin; // {kestrawl} and {probes}/ name the built ones
    int status;
};

// Turns a row's plugin text into a path. The prefix test covers nine characters but only eight are
// cut, so the slash stays as the separator: "{probes}/probe_v3_plugin.so" becomes PROBE_DIR plus
// "/probe_v3_plugin.so". Any other text names a file in the scratch folder, whether or not SetUp
// wrote it.
std::string Expand(const std::string &plugin, const hosttest::ScratchDir &dir)
{
    if (plugin == "{kestrawl}")
        return KESTRAWL_PLUGIN_PATH;
    if (plugin.rfind("{probes}/", 0) == 0)
        return PROBE_DIR + plugin.substr(8);
    return dir.Path() + "/" + plugin;
}

class Leftovers : public ::testing::TestWithParam<LeftoverCase>
{
  protected:
    void SetUp() override
    {
        dir.Write("guidblocklist.txt", "76561198000000001\n");
        // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
        // test instead of failing it.
        ASSERT_EQ(mkfifo((dir.Path() + "/fifo.so").c_str(), 0600), 0) << std::strerror(errno);
        const std::string plugin = hosttest::ReadFile(KESTRAWL_PLUGIN_PATH);
        // The first 2000 bytes keep the ELF magic, so this file fails for its missing rest and
        // not, like text.so, for being no ELF file at all.
        dir.Write("cut.so", plugin.substr(0, 2000));
        dir.Write("text.so", "not a plugin\n");
        elfforge::ElfFile forged(plugin);
        size_t dynamic = forged.FindSegment(PT_DYNAMIC);
        Elf32_Phdr segment = forged.Segment(dynamic);
        segment.p_vaddr = 0; // where the loader would find it: the ELF header
        forged.SetSegment(dynamic, segment);
        dir.Write("dynamic-at-header.so", forged.Bytes());
    }

    hosttest::ScratchDir dir;
};

TEST_P(Leftovers, NoDescriptorOpenAndNothingLoaded)
{
    const LeftoverCase &c = GetParam();
    plughost::Options options;
    options.root = dir.Path();
    options.pluginPath = Expand(c.plugin, dir);
    options.queries = {"76561198000000001 0 A"};
    hosttest::CapturedStream out;
    hosttest::CapturedStream err;
    plughost::FileService files(dir.Path(), hostside::SystemFileOps(),
                                [](plughost::Finding, const std::string &) {});
    plughost::InstallServices({out.Stream(), err.Stream(), &files});
    // Taken after the streams and services are set up, so that whatever they hold open counts on
    // both sides of the comparison.
    const std::set<std::string> before = hosttest::FolderNames("/proc/self/fd");

    // EXPECT and not ASSERT: a wrong status must not skip the leftover checks, nor the reset of
    // the services at the end.
    EXPECT_EQ(plughost::RunPlugin(options, &files, {stdin, out.Stream(), err.Stream()}), c.status)
        << err.Text();

    EXPECT_EQ(hosttest::FolderNames("/proc/self/fd"), before);
    EXPECT_FALSE(pluginmapped::IsPluginMapped(options.pluginPath));
    // The installed services point at files, out and err, which die with this function.
    plughost::InstallServices({});
}

std::string CaseName(const ::testing::TestParamInfo<LeftoverCase> &info)
{
    return info.param.name;
}

// A status of 0 means the session ran to its end, not that the player was let in: the one asked
// about is on the blocklist. The refusals fall at different stages, from a file that does not
// exist to a plugin whose OnInit has already run, and each must clean up what it had got to.
INSTANTIATE_TEST_SUITE_P(
    PluginRuns, Leftovers,
    ::testing::Values(LeftoverCase{"RanToTheEnd", "{kestrawl}", 0},
                      LeftoverCase{"Missing", "missing.so", 3}, LeftoverCase{"Fifo", "fifo.so", 3},
                      LeftoverCase{"Truncated", "cut.so", 3}, LeftoverCase{"NotElf", "text.so", 3},
                      LeftoverCase{"MalformedDynamicSegment", "dynamic-at-header.so", 3},
                      LeftoverCase{"MissingEntryPoint", "{probes}/probe_noinit_plugin.so", 3},
                      LeftoverCase{"UnresolvedImport", "{probes}/probe_unresolved_plugin.so", 3},
                      LeftoverCase{"OtherHandlerVersion", "{probes}/probe_v3_plugin.so", 3},
                      LeftoverCase{"OnInitFailing", "{probes}/probe_initfails_plugin.so", 3}),
    CaseName);

} // namespace
