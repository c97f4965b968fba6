// Every cut of the real plugin file, as a partial download or a full disk
// leaves it: the host refuses the cut as truncated before the loader maps
// it, or, when all the loader reads is still there, loads it and the plugin
// works.  No cut may end the host with a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "elf_forge.h"

#include "file_service.h"
#include "host_output.h"
#include "host_test_support.h"
#include "plugin_loader.h"
#include "plugin_mapped.h"
#include "services.h"
#include "session.h"

namespace
{

using hosttest::ReadFile;

// Loads the plugin at path and asks about a listed player, in this process,
// which may be a child that a crash would end; returns 0 when the plugin
// loaded and refused the player.
int LoadAndAsk(const std::string &path, const hosttest::ScratchDir &dir)
{
    hosttest::CapturedStream out;
    hosttest::CapturedStream err;
    plughost::FileService files(dir.Path(), hostside::SystemFileOps(),
                                [&err](plughost::Finding, const std::string &line) {
                                    plughost::HostLine(err.Stream(), line);
                                });
    plughost::InstallServices({out.Stream(), err.Stream(), &files});
    hostside::LoadedPlugin plugin;
    std::string error;
    if (!hostside::LoadPlugin(path, &plugin, &error))
        return 2;
    plughost::Options options;
    options.queries = {"76561198000000001 0 A"};
    int status = plughost::RunSession(options, plugin, {stdin, out.Stream(), err.Stream()});
    hostside::UnloadPlugin(&plugin);
    bool refused = out.Text().find("plughost: refused: \"You are blocked from this server.\"\n") !=
                   std::string::npos;
    return status == 0 && refused && err.Text().empty() ? 0 : 3;
}

// Cuts path to each of sizes in turn, longest first, and runs LoadAndAsk on
// each in one child process, so that a cut that crashes cannot take the test
// with it.  Returns the child's wait status and, in *failedSize, the size it
// was at when it stopped short of the end.
int LoadAndAskEach(const std::string &path, const std::vector<size_t> &sizes,
                   const hosttest::ScratchDir &dir, size_t *failedSize)
{
    int progress[2];
    if (pipe(progress) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(progress[0]);
        for (size_t size : sizes) {
            if (write(progress[1], &size, sizeof size) != sizeof size ||
                truncate(path.c_str(), static_cast<off_t>(size)) != 0)
                _exit(10);
            int result = LoadAndAsk(path, dir);
            if (result != 0)
                _exit(result);
            // The next cut must be read afresh, not found already loaded.
            if (pluginmapped::IsPluginMapped(path))
                _exit(4);
        }
        _exit(0);
    }
    close(progress[1]);
    size_t size = 0;
    while (read(progress[0], &size, sizeof size) == sizeof size)
        *failedSize = size;
    close(progress[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(PluginCuts, EveryCutIsRefusedAsTruncatedOrWorks)
{
    hosttest::ScratchDir dir;
    dir.Write("guidblocklist.txt", "76561198000000001\n");
    const std::string whole = ReadFile(KESTRAWL_PLUGIN_PATH);
    ASSERT_GT(whole.size(), 64u);
    const std::string path = dir.Write("cut.so", whole);
    const std::string probe = dir.Write("probe.so", whole);

    // The check alone, in this process: it reads and never maps.
    std::vector<size_t> loadable = {whole.size()};
    for (size_t size = whole.size() - 1; size >= 1; size--) {
        ASSERT_EQ(truncate(probe.c_str(), static_cast<off_t>(size)), 0);
        std::string problem = hostside::CheckPluginFile(probe);
        if (problem.empty()) {
            loadable.push_back(size);
            continue;
        }
        const char *expected = size < 4 ? "is not an ELF file" : "is truncated: ";
        ASSERT_EQ(problem.rfind(expected, 0), 0u) << size << " bytes: " << problem;
    }
    // Only what follows the end of the furthest segment can go unnoticed:
    // the section table and the sections no segment holds.
    const elfforge::ElfFile plugin(whole);
    size_t furthest = 0;
    for (size_t i = 0; i < plugin.Segments(); i++)
        furthest =
            std::max<size_t>(furthest, plugin.Segment(i).p_offset + plugin.Segment(i).p_filesz);
    EXPECT_EQ(loadable.back(), furthest) << "the shortest cut that passes the check";
    EXPECT_EQ(loadable.size(), whole.size() - furthest + 1);
    RecordProperty("cuts_that_load", static_cast<int>(loadable.size() - 1));

    // The cuts that pass, the whole file first, loaded and asked for real.
    size_t failedSize = 0;
    int status = LoadAndAskEach(path, loadable, dir, &failedSize);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the cut to " << failedSize << " bytes passes the check but fails, wait status "
        << status;
}

} // namespace
