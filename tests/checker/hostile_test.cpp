// kestrawl-check given hostile input and a hostile environment, as an
// operator's mistakes and a server's surprises bring them: each gets one
// clear line on standard error, its exit status, and never a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "case_rows.h"
#include "host_test_support.h"
#include "run_program.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

struct HostileCase {
    const char *name;
    std::vector<std::string> args; // FILE: a list file; DIR: the scratch folder; FIFO: a FIFO
    const char *shell;             // how bash runs the checker ("$0" "$@"), or nullptr
    int exitCode;
    const char *message; // the start of the one line on standard error
};

class CheckerHostile : public ::testing::TestWithParam<HostileCase>
{
  protected:
    std::vector<std::string> Args()
    {
        // More than a pipe holds, even as the mended list, so a reader that
        // has gone is met.
        std::string list = "# blocked\n" + std::string(70000, '\n') + "76561198000000001\n";
        std::vector<std::string> args;
        for (const std::string &arg : GetParam().args) {
            if (arg == "FILE")
                args.push_back(dir_.Write("guidblocklist.txt", list));
            else if (arg == "DIR")
                args.push_back(dir_.Path());
            else if (arg == "FIFO")
                args.push_back(MakeFifo());
            else
                args.push_back(arg);
        }
        return args;
    }

    std::string MakeFifo()
    {
        std::string path = dir_.Path() + "/fifo";
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    hosttest::ScratchDir dir_;
};

TEST_P(CheckerHostile, SaysWhyOnOneLineWithItsExitStatus)
{
    const HostileCase &c = GetParam();
    std::vector<std::string> argv{KESTRAWL_CHECK_PATH};
    if (c.shell != nullptr)
        argv = {"/bin/bash", "-c", c.shell, KESTRAWL_CHECK_PATH};
    std::vector<std::string> args = Args();
    argv.insert(argv.end(), args.begin(), args.end());

    ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err.rfind(std::string("kestrawl-check: ") + c.message, 0), 0u) << run.err;
    // One line, a wrong command line's included.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// Standard output redirected as bash sees it.  With SIGPIPE ignored, as a
// service manager or a careless parent may leave it, a pipe without a reader
// gives EPIPE.
const char kToDevFull[] = "exec \"$0\" \"$@\" >/dev/full";
const char kStdoutClosed[] = "exec \"$0\" \"$@\" >&-";
const char kToGoneReader[] = "\"$0\" \"$@\" | { exec 0<&-; }; exit ${PIPESTATUS[0]}";
const char kReaderGone[] = "trap '' PIPE; \"$0\" \"$@\" | { exec 0<&-; }; exit ${PIPESTATUS[0]}";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerHostile,
    ::testing::Values(
        HostileCase{"NoFile", {}, nullptr, 2, "no list file given"},
        HostileCase{"EmptyName", {""}, nullptr, 2, "cannot open '': No such file or directory"},
        HostileCase{"Missing",
                    {"/nonexistent/guidblocklist.txt"},
                    nullptr,
                    2,
                    "cannot open '/nonexistent/guidblocklist.txt': No such file or directory"},
        HostileCase{"NameThatBreaksALine",
                    {"/nonexistent/x\nkestrawl-check: clean"},
                    nullptr,
                    2,
                    "cannot open '/nonexistent/x\\x0Akestrawl-check: clean': No such file"},
        HostileCase{"Directory", {"DIR"}, nullptr, 2, "cannot open"},
        // A regular file whose first read fails: offset 0 of a process's
        // memory is never mapped.
        HostileCase{"ReadFails",
                    {"/proc/self/mem"},
                    nullptr,
                    2,
                    "cannot read '/proc/self/mem': Input/output error"},
        HostileCase{"FixMissing",
                    {"--fix", "/nonexistent/guidblocklist.txt"},
                    nullptr,
                    2,
                    "cannot open '/nonexistent/guidblocklist.txt': No such file or directory"},
        HostileCase{"FixReadFails",
                    {"--fix", "/proc/self/mem"},
                    nullptr,
                    2,
                    "cannot read '/proc/self/mem': Input/output error"},
        HostileCase{"Fifo", {"FIFO"}, nullptr, 2, "cannot open"},
        HostileCase{"Device", {"/dev/zero"}, nullptr, 2, "cannot open '/dev/zero'"},
        HostileCase{
            "UnknownOption", {"--frobnicate", "x"}, nullptr, 2, "unknown option \"--frobnicate\""},
        HostileCase{"ValueToAFlag", {"--json=yes", "x"}, nullptr, 2, "--json takes no value"},
        HostileCase{"ShortenedOption",
                    {"--jso", "x"},
                    nullptr,
                    2,
                    "unknown option \"--jso\"; options are written in full, as --json"},
        HostileCase{
            "MissingValue", {"-", "--stdin-filename"}, nullptr, 2, "--stdin-filename needs a NAME"},
        HostileCase{"TwoFiles", {"a", "b"}, nullptr, 2, "one list file at a time"},
        HostileCase{"IdWithoutText", {"a", "--id"}, nullptr, 2, "--id needs at least one ID text"},
        HostileCase{
            "FixWithIds", {"--fix", "FILE", "--id", "1"}, nullptr, 2, "--id goes with a check"},
        HostileCase{"ReportToDevFull",
                    {"FILE"},
                    kToDevFull,
                    2,
                    "cannot write standard output: No space left on device"},
        HostileCase{"HelpToDevFull",
                    {"--help"},
                    kToDevFull,
                    2,
                    "cannot write standard output: No space left on device"},
        HostileCase{"VersionToDevFull",
                    {"--version"},
                    kToDevFull,
                    2,
                    "cannot write standard output: No space left on device"},
        HostileCase{
            "FixToDevFull", {"--fix", "FILE"}, kToDevFull, 2, "cannot write standard output"},
        HostileCase{"StdoutClosed",
                    {"FILE"},
                    kStdoutClosed,
                    2,
                    "cannot write standard output: Bad file descriptor"},
        HostileCase{
            "ReaderGone", {"FILE"}, kReaderGone, 2, "cannot write standard output: Broken pipe"},
        HostileCase{"FixReaderGone",
                    {"--fix", "FILE"},
                    kReaderGone,
                    2,
                    "cannot write standard output: Broken pipe"}),
    caserows::ByName());

// With SIGPIPE at its default action, as our tests start programs, a pipe
// whose reader has gone ends the checker as it ends any filter: the checker
// does not catch it.
TEST(CheckerHostilePipe, SigpipeKeepsItsDefaultAction)
{
    hosttest::ScratchDir dir;
    std::string path = dir.Write("guidblocklist.txt", std::string(6000, '\n'));
    ProgramResult run = RunProgram({"/bin/bash", "-c", kToGoneReader, KESTRAWL_CHECK_PATH, path});
    EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << run.err;
}

} // namespace

#ifdef KESTRAWL_CHECK_STATIC
namespace
{

// In 64 MiB of address space: four times the 16 MiB the checker reads.
const char kBoundedMemory[] = "ulimit -v 65536 && exec \"$0\" \"$@\"";

// A list is read whole, so memory stays within a small multiple of the
// 16 MiB it may hold, whatever the list holds: 16 MiB of blank lines (no
// object is kept for any of them), or one line of 16 MiB, checked and
// mended.
TEST(CheckerHostileSize, ListOfTheMostTheCheckerReadsIsCheckedAndMendedInBoundedMemory)
{
    const size_t cap = size_t{16} << 20;
    const std::string longLine = "7 #c" + std::string(cap - 5, 'x') + "\n";
    const struct {
        const char *name;
        std::string list;
        int checkExit;
        std::string mended;
    } cases[] = {
        // Blank lines alone block nobody, which is a warning.
        {"BlankLines", std::string(cap, '\n'), 1, std::string(cap, '\n')},
        {"OneLine", longLine, 1, "#c" + std::string(cap - 5, 'x') + "\n7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hosttest::ScratchDir dir;
        const std::string path = dir.Write("guidblocklist.txt", c.list);
        ProgramResult check =
            RunProgram({"/bin/bash", "-c", kBoundedMemory, KESTRAWL_CHECK_PATH, "-q", path});
        EXPECT_EQ(check.signal, 0);
        EXPECT_EQ(check.exitCode, c.checkExit) << check.err;
        ProgramResult fix =
            RunProgram({"/bin/bash", "-c", kBoundedMemory, KESTRAWL_CHECK_PATH, "--fix", path});
        EXPECT_EQ(fix.signal, 0);
        EXPECT_EQ(fix.exitCode, 0) << fix.err;
        EXPECT_TRUE(fix.out == c.mended) << fix.out.size() << " bytes";
    }
}

// A larger list is refused, with the reason, before anything is made of it:
// several hundred MB, millions of lines past a full table and then one line
// of 300 MB (a hole in a sparse file, so it costs no disk).
TEST(CheckerHostileSize, ListAboveTheCapIsRefusedInBoundedMemory)
{
    hosttest::ScratchDir dir;
    std::string path = dir.Write("guidblocklist.txt", "");
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 1024; i++)
        std::fprintf(file, "%llu\n", 76561198000000000ULL + static_cast<unsigned>(i));
    std::string blanks(1 << 20, '\n');
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(std::fwrite(blanks.data(), 1, blanks.size(), file), blanks.size());
    ASSERT_EQ(std::fseek(file, 300L << 20, SEEK_CUR), 0);
    std::fputs("\n76561198000000099\n", file);
    ASSERT_EQ(std::fclose(file), 0);

    // The refusal alone, in each mode: no heading of the report ("--" alone
    // is the full check), no line of the mend.
    for (const char *mode : {"--", "-q", "--fix"}) {
        SCOPED_TRACE(mode);
        ProgramResult run =
            RunProgram({"/bin/bash", "-c", kBoundedMemory, KESTRAWL_CHECK_PATH, mode, path});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kestrawl-check: cannot check '" + path +
                               "': it holds more than 16 MiB, the most the checker reads; no "
                               "list the plugin can use is that large, as it stores at most 1024 "
                               "entries\n");
    }
}

} // namespace
#endif
