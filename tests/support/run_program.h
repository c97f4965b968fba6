// Runs one of our programs as a child process and collects what it printed,
// for end-to-end tests that compare a program's whole output.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1; // -1 when the program did not exit normally
    int signal = 0;    // the signal that ended it, if one did
    // It was still running at its time limit, so its process group was
    // ended (err says so too).
    bool timedOut = false;
    int processGroup = 0; // the group the program and all it started ran in
    std::string out;
    std::string err;
    long peakKb = 0;                  // the child's peak resident memory
    unsigned long long inputSent = 0; // bytes of standard input the child took
};

// What the child gets besides its arguments.
struct ProgramSetup {
    // Standard input: pattern repeated to inputBytes bytes, fed through a
    // pipe as the child reads it, so that a test can send far more than it
    // holds.  inputBytes -1 means pattern once.
    std::string pattern;
    long long inputBytes = -1;
    std::string cwd;   // empty: the current directory
    int stdoutFd = -1; // when >= 0, the child's standard output, not captured
    // NAME=VALUE settings added to (or replacing those in) the environment.
    std::vector<std::string> environment;
    // Standard output and standard error on one pipe, as on an operator's
    // terminal: out gets both, in the order the child wrote them; err stays
    // empty.
    bool mergeStreams = false;
    // Seconds the program may run, 0 for the rest of the test's own limit
    // (see TestTimeLeft); never more than that.
    double timeLimit = 0;
};

// Seconds left of this test's time limit, which ctest passes in
// KESTRAWL_TEST_TIME_LIMIT, less a margin for the test to report; when the
// test runs outside ctest, a minute for each program.
double TestTimeLeft();

// Runs argv[0] with these arguments, stdin fed from input, in directory cwd
// (empty: the current one).
ProgramResult RunProgram(const std::vector<std::string> &argv, const std::string &input = "",
                         const std::string &cwd = "");

// The same, set up as setup says.  The child starts with SIGPIPE at its
// default action, as a shell would start it, and may dump no core.  It
// leads a process group of its own, which is ended at its time limit
// (SIGTERM, then SIGKILL two seconds later), so that nothing it started
// outlives the test; it is also killed should the test's thread end first.
ProgramResult RunProgram(const std::vector<std::string> &argv, const ProgramSetup &setup);
