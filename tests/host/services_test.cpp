// The real plugin in-process against the host's own exported services, with
// the file system's open and read failing on purpose: the host reports each
// fault, the plugin goes on, and nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>

#include "console_lines.h"
#include "file_service.h"
#include "function_declarations.h"
#include "host_output.h"
#include "host_test_support.h"
#include "plugin_loader.h"
#include "services.h"
#include "session.h"

namespace
{

using hosttest::Faults;

// Runs the plugin in-process against host services whose file operations can be told to fail, and
// compares the text on both captured streams. SetUp clears the fault settings, writes a
// three-entry list, installs the services and then loads the plugin. A test sets a fault through
// Faults(), calls Run() for one session of three queries, then checks output, errors and close
// counts. The sweep derived from this fixture repeats Run() within one test, so its streams
// accumulate. The last test needs no plugin and calls the exported services directly.
class FaultySession : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The fault settings are reached through a free function and not held by the fixture, so a
        // fault set by an earlier test would otherwise carry over into this one.
        hosttest::ResetFaults();
        dir.Write("guidblocklist.txt", "111\n222\n333\n");
        plughost::InstallServices({out.Stream(), err.Stream(), &files});
        std::string error;
        ASSERT_TRUE(hostside::LoadPlugin(KESTRAWL_PLUGIN_PATH, &plugin, &error)) << error;
    }

    void TearDown() override
    {
        // Unload first, while the services are still installed; then withdraw them, because they
        // refer to streams and a file service that are destroyed with this fixture.
        hostside::UnloadPlugin(&plugin);
        plughost::InstallServices({});
    }

    // Runs a session that asks about player IDs 111, 222 and 333.
    int Run()
    {
        plughost::Options options;
        options.queries = {"111 0 A", "222 0 B", "333 0 C"};
        int status = plughost::RunSession(options, plugin, {stdin, out.Stream(), err.Stream()});
        files.CloseLeftOpen();
        return status;
    }

    hosttest::ScratchDir dir;
    hosttest::CapturedStream out;
    hosttest::CapturedStream err;
    // Declared after dir and err because its initializer reads dir.Path() and its callback writes
    // to err; members are built in declaration order and destroyed in reverse.
    plughost::FileService files{dir.Path(), hosttest::FaultyFileOps(),
                                [this](plughost::Finding, const std::string &line) {
                                    plughost::HostLine(err.Stream(), line);
                                }};
    hostside::LoadedPlugin plugin;
};

const char kHeader[] = "plughost: plugin \"Kestrawl\" version 1.0, for plugin handler version 4.0\n"
                       "plughost: description: \"Blocks players by GUID before map load\"\n";

using hosttest::kRefusedLine;

TEST_F(FaultySession, FailedOpenLeavesTheListEmpty)
{
    // The first open fails, so the plugin has no entries and all three players are allowed, yet
    // the session still returns 0.
    Faults().openFailsAt = 1;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(out.Text(),
              std::string(kHeader) +
                  "[Kestrawl] Blocklist file 'guidblocklist.txt' not found. Create it and add "
                  "GUIDs (one per line).\n"
                  "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n"
                  "plughost: ban query: player \"A\", player ID 111, Steam ID 0\n"
                  "plughost: allowed\n"
                  "plughost: ban query: player \"B\", player ID 222, Steam ID 0\n"
                  "plughost: allowed\n"
                  "plughost: ban query: player \"C\", player ID 333, Steam ID 0\n"
                  "plughost: allowed\n"
                  "plughost: done: 0 refused, 3 allowed\n");
    // The plugin's own message on the other stream says "not found"; only the host's line carries
    // the real cause, an input/output error.
    EXPECT_EQ(err.Text(), "plughost: cannot open \"guidblocklist.txt\" (" + dir.Path() +
                              "/guidblocklist.txt): Input/output error\n");
}

TEST_F(FaultySession, FailedReadKeepsTheEntriesReadBefore)
{
    // Each line, such as "111\n", is 4 bytes: reads 1 and 2 deliver 111 and 222, and read 3 fails
    // before 333 arrives, so only player C is allowed.
    Faults().readChunk = 4; // one line a read
    Faults().readFailsAt = 3;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(out.Text(),
              std::string(kHeader) + "[Kestrawl] Loading blocklist from 'guidblocklist.txt'...\n" +
                  "[Kestrawl] Loaded 2 blocked GUIDs\n"
                  "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n"
                  "plughost: ban query: player \"A\", player ID 111, Steam ID 0\n"
                  "[Kestrawl] Blocked player 'A' (GUID: 111)\n" +
                  kRefusedLine +
                  "plughost: ban query: player \"B\", player ID 222, Steam ID 0\n"
                  "[Kestrawl] Blocked player 'B' (GUID: 222)\n" +
                  kRefusedLine +
                  "plughost: ban query: player \"C\", player ID 333, Steam ID 0\n"
                  "plughost: allowed\n"
                  "plughost: done: 2 refused, 1 allowed\n");
    EXPECT_EQ(err.Text(), "plughost: cannot read \"guidblocklist.txt\": Input/output error\n"
                          "[Kestrawl] Error reading blocklist file\n");
    EXPECT_EQ(Faults().closes, 1) << "the plugin closed its file after the failed read";
}

// Every read of the list file failing in turn, with reads of 1, 3, 4 (one
// line) and 4096 bytes: the host reports the fault once, the plugin keeps the
// whole lines it got before it, and the session goes on.
class ReadFaultSweep : public FaultySession, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(ReadFaultSweep, EveryReadFailingInTurn)
{
    const size_t chunk = GetParam();
    Faults().readChunk = chunk;
    ASSERT_EQ(Run(), 0);
    // Copied out now, since the loop resets the fault state before each run.
    const int reads = Faults().reads; // to the end of the file, without a fault

    // The extra round, n = reads + 1, sets a fault that is never reached and so must behave like a
    // clean run.
    for (int n = 1; n <= reads + 1; n++) {
        SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
        hosttest::ResetFaults();
        // ResetFaults() clears the chunk size too, so it is set again for each round.
        Faults().readChunk = chunk;
        Faults().readFailsAt = n;
        // The captured text grows with every run; these offsets cut out what this round adds.
        const size_t outFrom = out.Text().size();
        const size_t errFrom = err.Text().size();

        EXPECT_EQ(Run(), 0);
        const std::string printed = out.Text().substr(outFrom);
        const std::string errors = err.Text().substr(errFrom);

        const bool faulted = n <= reads;
        // Bytes delivered before the fault; each line is "NNN\n".
        const size_t delivered = faulted ? static_cast<size_t>(n - 1) * chunk : 12;
        // Division drops a partial line: with chunk 3 and n = 3, 6 bytes ("111\n22") arrive and 6
        // / 4 keeps 1 entry. The cap of 3 matters when a chunk exceeds the 12-byte file, where (n
        // - 1) * chunk overstates what was delivered.
        const size_t kept = std::min<size_t>(3, delivered / 4);
        EXPECT_NE(printed.find("[Kestrawl] Loaded " + std::to_string(kept) + " blocked GUIDs\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("plughost: done: " + std::to_string(kept) + " refused, " +
                               std::to_string(3 - kept) + " allowed\n"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(errors, faulted ? "plughost: cannot read \"guidblocklist.txt\": "
                                    "Input/output error\n"
                                    "[Kestrawl] Error reading blocklist file\n"
                                  : "");
        EXPECT_EQ(Faults().closes, 1);
    }
}

// Sizes 1 and 3 make faults fall inside lines as well as between them; 4 stops only at line ends,
// and 4096 takes the whole list in one read.
INSTANTIATE_TEST_SUITE_P(ReadSizes, ReadFaultSweep, ::testing::Values(1, 3, 4, 4096));

// ---- Calls no plugin should make -----------------------------------------------

// Each is refused with a line on the error stream, and nothing is touched.
TEST(Services, RefuseCallsThatNoPluginShouldMake)
{
    hosttest::CapturedStream out;
    hosttest::CapturedStream err;
    plughost::InstallServices({out.Stream(), err.Stream(), nullptr});
    // Starts nonzero so that the check for 0 below proves the refused open cleared the handle.
    fileHandle_t file = 5;
    char line[8] = "unread";

    // Both the handle pointer and the file system are missing here; the expected line names the
    // pointer, so that check comes first.
    EXPECT_EQ(Plugin_FS_SV_FOpenFileRead("list.txt", nullptr), -1);
    EXPECT_EQ(Plugin_FS_SV_FOpenFileRead("list.txt", &file), -1);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(Plugin_FS_ReadLine(line, sizeof line, 1), -1);
    EXPECT_STREQ(line, "unread");
    EXPECT_EQ(Plugin_FS_FCloseFile(1), qfalse);
    Plugin_Printf(nullptr);
    Plugin_PrintError(nullptr);
    // The streams are locals of this test, so the services must let go of them before it returns.
    plughost::InstallServices({});

    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "plughost: open refused: no place to store the file handle\n"
                          "plughost: open refused: the host has no file system\n"
                          "plughost: read-line refused: the host has no file system\n"
                          "plughost: close refused: the host has no file system\n"
                          "plughost: print refused: a null format\n"
                          "plughost: print-error refused: a null format\n");
}

} // namespace
