// RunProgram's time limit: a program that never ends is ended at its limit,
// or at what is left of the test's own, with everything it started, and
// nothing of it is left running.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_rows.h"
#include "run_program.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

// The state letter of a process (R, S, Z...), or 0 when there is none.
char StateOf(const std::string &stat)
{
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '\0' : stat[end + 2];
}

// The processes of group that still run; a zombie runs no more.
std::vector<std::string> RunningIn(int group)
{
    std::vector<std::string> running;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 2));
        char state = 0;
        int parent = 0;
        int pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z')
            running.push_back(stat);
    }
    return running;
}

bool Runs(const std::string &pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const char state = StateOf(stat);
    return state != 0 && state != 'Z';
}

struct HangCase {
    const char *name;
    const char *script;   // prints the pids it started, then never ends
    double timeLimit;     // the program's, 0 for the test's
    const char *testTime; // KESTRAWL_TEST_TIME_LIMIT, as ctest would set it
    int signal;           // what ends it
    double seconds;       // about when; 0 for what the test has left
};

// Sets the test's time limit as ctest would, for as long as it lives.
class TestTimeLimit
{
  public:
    explicit TestTimeLimit(const char *seconds)
    {
        const char *was = std::getenv(kName);
        had_ = was != nullptr;
        was_ = had_ ? was : "";
        setenv(kName, seconds, 1);
    }
    ~TestTimeLimit()
    {
        if (had_)
            setenv(kName, was_.c_str(), 1);
        else
            unsetenv(kName);
    }
    TestTimeLimit(const TestTimeLimit &) = delete;
    TestTimeLimit &operator=(const TestTimeLimit &) = delete;

  private:
    static constexpr const char *kName = "KESTRAWL_TEST_TIME_LIMIT";
    bool had_;
    std::string was_;
};

class ProgramLimit : public ::testing::TestWithParam<HangCase>
{
};

TEST_P(ProgramLimit, EndsItAndAllItStartedAtTheLimit)
{
    const HangCase &c = GetParam();
    TestTimeLimit limit(c.testTime);
    ProgramSetup setup;
    setup.timeLimit = c.timeLimit;
    const double seconds = c.seconds > 0 ? c.seconds : TestTimeLeft();
    const auto start = std::chrono::steady_clock::now();
    ProgramResult run = RunProgram({"/bin/sh", "-c", c.script}, setup);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.signal, c.signal) << run.err;
    EXPECT_GT(took, seconds - 0.1);
    EXPECT_LT(took, seconds + 1.5);
    EXPECT_NE(run.err.find("/bin/sh was still running after its limit of "), std::string::npos)
        << run.err;
    std::istringstream pids(run.out);
    int started = 0;
    for (std::string pid; pids >> pid; started++)
        EXPECT_FALSE(Runs(pid)) << pid;
    EXPECT_EQ(started, 2) << run.out;
    EXPECT_EQ(RunningIn(run.processGroup), std::vector<std::string>{});
}

// A shell that loops and leaves a child looping too; "IGNORE" becomes a trap
// that ignores SIGTERM in both.
#define LOOPS(IGNORE) IGNORE "(" IGNORE "while :; do :; done) & echo $$ $!; while :; do :; done"

INSTANTIATE_TEST_SUITE_P(
    Hangs, ProgramLimit,
    ::testing::Values(
        HangCase{"LoopEndsBySigterm", LOOPS(""), 1, "", SIGTERM, 1},
        HangCase{"LoopIgnoringSigtermIsKilled", LOOPS("trap '' TERM; "), 1, "", SIGKILL, 3},
        // The output closed, the program is still waited for only so long.
        HangCase{"LoopWithItsOutputClosed",
                 "sleep 1000 >&- 2>&- & echo $$ $!; exec >&- 2>&-; while :; do :; done", 1, "",
                 SIGTERM, 1},
        // Outside ctest the test has no limit of its own, and the program's
        // holds.
        HangCase{"OwnLimitOutsideCtest", "sleep 1000 & echo $$ $!; wait", 2, "", SIGTERM, 2},
        // No more than the test has left: 5 s from its start, less 3 s for
        // its own end.
        HangCase{"LimitBeyondTheTestsIsCut", "sleep 1000 & echo $$ $!; wait", 100, "5", SIGTERM,
                 0}),
    caserows::ByName());

// A program that ends in time is not touched.
TEST(ProgramLimit, ProgramThatEndsInTimeRunsWhole)
{
    ProgramSetup setup;
    setup.timeLimit = 5;
    ProgramResult run = RunProgram({"/bin/sh", "-c", "sleep 0.2; echo done"}, setup);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.err, "");
}

} // namespace
