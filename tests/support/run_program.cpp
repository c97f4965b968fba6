// Runs one of our programs as a child process and collects what it printed.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// ctest starts a process for each test, so the process's start is the test's.
const Clock::time_point testStart = Clock::now();

// What a program's end leaves the test: the grace between SIGTERM and
// SIGKILL, and a second to report.
constexpr double kGrace = 2;
constexpr double kReportTime = 1;
constexpr double kOutsideCtest = 60;

// The time limit of one program run, and the steps taken when it passes:
// SIGTERM to its process group, then SIGKILL, then giving up on output that
// a process which left the group still holds open.
class Limit
{
  public:
    Limit(pid_t group, double seconds)
        : group_(group),
          term_(Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)))
    {
    }

    // Milliseconds until the next step is due, at least 0.
    int Wait() const
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Due() - Clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

    // Takes the steps that are due; false once nothing but giving up is left.
    bool Enforce()
    {
        for (; step_ < 3 && Clock::now() >= Due(); step_++) {
            if (step_ < 2)
                kill(-group_, step_ == 0 ? SIGTERM : SIGKILL);
        }
        return step_ < 3;
    }

    bool Expired() const { return step_ > 0; }

  private:
    Clock::time_point Due() const
    {
        const auto grace =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kGrace));
        return term_ + grace * step_;
    }

    pid_t group_;
    Clock::time_point term_;
    int step_ = 0;
};

// Appends what fd has to sink; closes fd and sets it to -1 at its end.
void Drain(int *fd, std::string *sink)
{
    char buf[4096];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
        sink->append(buf, static_cast<size_t>(n));
        return;
    }
    close(*fd);
    *fd = -1;
}

// Standard input for the child: a chunk of whole repeats of a pattern, sent
// over and over until the total is sent.
struct Feeder {
    std::string chunk;
    unsigned long long total = 0;
    unsigned long long sent = 0;
};

Feeder MakeFeeder(const ProgramSetup &setup)
{
    Feeder feeder;
    feeder.total = setup.inputBytes < 0 ? setup.pattern.size()
                                        : static_cast<unsigned long long>(setup.inputBytes);
    if (setup.pattern.empty()) {
        feeder.total = 0;
        return feeder;
    }
    // Whole repeats, so that an offset into the chunk is one into the stream.
    do
        feeder.chunk += setup.pattern;
    while (feeder.chunk.size() < 65536 && feeder.chunk.size() < feeder.total);
    return feeder;
}

// Writes what fd takes of the rest of the input; closes fd and sets it to -1
// once all is sent or the child stops reading.
void Feed(int *fd, Feeder *feeder)
{
    size_t offset = static_cast<size_t>(feeder->sent % feeder->chunk.size());
    unsigned long long left = feeder->total - feeder->sent;
    size_t size = feeder->chunk.size() - offset;
    if (left < size)
        size = static_cast<size_t>(left);
    ssize_t n = write(*fd, feeder->chunk.data() + offset, size);
    if (n > 0)
        feeder->sent += static_cast<unsigned long long>(n);
    if ((n < 0 && errno != EAGAIN) || feeder->sent == feeder->total) {
        close(*fd);
        *fd = -1;
    }
}

// Feeds the input to fdIn and drains fdOut and fdErr (-1: not captured)
// until the child closes them or its limit gives up on them.
void Exchange(int fdIn, int fdOut, int fdErr, Feeder *feeder, Limit *limit, ProgramResult *result)
{
    if (feeder->total == 0) {
        close(fdIn);
        fdIn = -1;
    }
    while ((fdOut >= 0 || fdErr >= 0) && limit->Enforce()) {
        pollfd fds[3] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}, {fdIn, POLLOUT, 0}};
        if (poll(fds, 3, limit->Wait()) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            Drain(&fdOut, &result->out);
        if (fds[1].revents != 0)
            Drain(&fdErr, &result->err);
        if (fds[2].revents != 0)
            Feed(&fdIn, feeder);
    }
    for (int fd : {fdIn, fdOut, fdErr}) {
        if (fd >= 0)
            close(fd);
    }
}

// Reaps the child, ending its group at its limit; false when even SIGKILL
// left it running.
bool Reap(pid_t pid, Limit *limit, int *status, rusage *usage)
{
    for (;;) {
        const pid_t reaped = wait4(pid, status, WNOHANG, usage);
        if (reaped == pid)
            return true;
        if ((reaped < 0 && errno != EINTR) || !limit->Enforce())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(limit->Wait(), 10)));
    }
}

// The test's own environment with each NAME=VALUE of settings in place of
// NAME's value, built before the fork so that the child only execs.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &settings)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; entry++) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string &setting : settings)
            replaced = replaced || setting.rfind(name, 0) == 0;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::vector<char *> Pointers(const std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (const std::string &text : texts)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The rest of a group that was sent SIGKILL dies as its processes are next
// scheduled; a second is plenty, on a loaded machine too.
void AwaitTheGroupsEnd(pid_t group)
{
    for (int waited = 0; waited < 100 && kill(-group, 0) == 0; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

double TestTimeLeft()
{
    const char *limit = std::getenv("KESTRAWL_TEST_TIME_LIMIT");
    if (limit == nullptr || *limit == '\0')
        return kOutsideCtest;
    const double spent = std::chrono::duration<double>(Clock::now() - testStart).count();
    return std::max(1.0, std::strtod(limit, nullptr) - kGrace - kReportTime - spent);
}

ProgramResult RunProgram(const std::vector<std::string> &argv, const std::string &input,
                         const std::string &cwd)
{
    ProgramSetup setup;
    setup.pattern = input;
    setup.cwd = cwd;
    return RunProgram(argv, setup);
}

ProgramResult RunProgram(const std::vector<std::string> &argv, const ProgramSetup &setup)
{
    // A child that exits without reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    ProgramResult result;
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    const std::vector<std::string> env = ChildEnvironment(setup.environment);
    std::vector<char *> args = Pointers(argv);
    std::vector<char *> envp = Pointers(env);
    const double seconds =
        setup.timeLimit > 0 ? std::min(setup.timeLimit, TestTimeLeft()) : TestTimeLeft();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // A test killed at its own limit takes its program with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::signal(SIGPIPE, SIG_DFL);
        // Children that end by a signal on purpose leave no core file behind.
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(in[0], 0);
        dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : out[1], 1);
        dup2(setup.mergeStreams ? out[1] : err[1], 2);
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0)
            _exit(127);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // Both sides set the group, so that it exists before either needs it.
    setpgid(pid, pid);
    result.processGroup = pid;
    Limit limit(pid, seconds);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A blocking write of more than the pipe holds would wait for a child
    // that is itself waiting for us to read its output.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    Feeder feeder = MakeFeeder(setup);
    Exchange(in[1], out[0], err[0], &feeder, &limit, &result);
    int status = 0;
    rusage usage{};
    const bool reaped = Reap(pid, &limit, &status, &usage);
    result.timedOut = limit.Expired();
    if (result.timedOut) {
        AwaitTheGroupsEnd(pid);
        result.err += "\n" + argv[0] + " was still running after its limit of " +
                      std::to_string(static_cast<int>(seconds)) +
                      " s; its process group was ended" +
                      (reaped ? "" : ", but it is still running") + "\n";
    }
    if (!reaped)
        return result;
    result.peakKb = usage.ru_maxrss;
    result.inputSent = feeder.sent;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}
