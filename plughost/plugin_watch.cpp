// How the stand-in host keeps a plugin from taking the host down with it.
#include "plugin_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "command_line.h"
#include "host_output.h"

namespace plughost
{
namespace
{

// What the child tells the parent, one fixed-size record a write: a pipe
// keeps writes of up to PIPE_BUF bytes whole, so no record is ever split.
// Pause and Resume bracket the time a call spends back in the host.
enum class EventKind : int32_t { Enter, Leave, Pause, Resume, Done };

struct Event {
    EventKind kind = EventKind::Leave;
    PluginPhase phase = PluginPhase::Outside;
    uint64_t number = 0; // the query, for the ban hook
};

// The child's end of the pipe to the parent; -1 in a session nobody watches.
int channel = -1;
// Whether the child is inside a call of the plugin's.
bool inCall = false;

void Send(const Event &event)
{
    if (channel < 0)
        return;
    ssize_t n;
    do {
        n = write(channel, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
}

// A crash of the plugin's must end the child by its signal, for the parent
// to tell; a sanitizer's runtime would take these and exit instead.
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

[[noreturn]] void RunChild(int writeEnd, pid_t parent, const std::function<int()> &session)
{
    // Nothing is left running when the parent goes, however it goes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(kExitPlugin);
    for (int signal : kCrashSignals) {
        struct sigaction action {
        };
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
    }
    // Every line leaves the process as it is written: no end of the child's
    // can lose it, and standard output and standard error keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    channel = writeEnd;
    int status = session();
    std::fflush(nullptr);
    Send({EventKind::Done, PluginPhase::Outside, 0});
    _exit(status);
}

long long NowMs()
{
    struct timespec now {
    };
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the parent saw of the child: the call it was last inside, and
// whether it said it was done.
struct Seen {
    Event last;
    bool done = false;
    bool timedOut = false;
};

class Follower
{
  public:
    Follower(int readEnd, int childEnd, long timeoutMs)
        : fd_(readEnd), childEnd_(childEnd), timeoutMs_(timeoutMs)
    {
    }

    // Reads the child's events until its end of the pipe closes or the child
    // is gone, or until a call has run for longer than the timeout.  A
    // process the plugin started may hold the pipe open long after the
    // child ended: its end is what counts.
    Seen Follow()
    {
        for (;;) {
            switch (Wait()) {
            case Ready::Events:
                if (Read())
                    break;
                // The pipe's end: at the child's, or where the plugin closed
                // a descriptor it does not own; the child's own end tells.
                if (childEnd_ < 0)
                    return seen_;
                fd_ = -1;
                break;
            case Ready::ChildGone:
                while (Pending() && Read()) {
                }
                return seen_;
            case Ready::OutOfTime:
                seen_.timedOut = true;
                return seen_;
            }
        }
    }

  private:
    enum class Ready { Events, ChildGone, OutOfTime };

    // The time the call in progress has spent in the plugin, in ms.
    long long Spent() const { return spentMs_ + (paused_ ? 0 : NowMs() - sinceMs_); }

    Ready Wait()
    {
        for (;;) {
            int wait = -1;
            if (inside_ && !paused_ && timeoutMs_ > 0) {
                long long left = timeoutMs_ - Spent();
                if (left <= 0)
                    return Ready::OutOfTime;
                wait = static_cast<int>(left);
            }
            // A descriptor of -1, where the system gave none for the child,
            // is not polled.
            struct pollfd ready[2] = {{fd_, POLLIN, 0}, {childEnd_, POLLIN, 0}};
            if (poll(ready, 2, wait) <= 0)
                continue;
            if (ready[0].revents != 0)
                return Ready::Events;
            if (ready[1].revents != 0)
                return Ready::ChildGone;
        }
    }

    // True when the pipe holds events or its end, once the child is gone.
    bool Pending() const
    {
        if (fd_ < 0)
            return false;
        struct pollfd ready = {fd_, POLLIN, 0};
        return poll(&ready, 1, 0) > 0;
    }

    // Takes what the pipe holds; false at its end.
    bool Read()
    {
        ssize_t n;
        do {
            n = read(fd_, buffer_ + held_, sizeof buffer_ - held_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        held_ += static_cast<size_t>(n);
        size_t used = 0;
        for (; held_ - used >= sizeof(Event); used += sizeof(Event)) {
            Event event;
            std::memcpy(&event, buffer_ + used, sizeof event);
            Take(event);
        }
        std::memmove(buffer_, buffer_ + used, held_ - used);
        held_ -= used;
        return true;
    }

    void Take(const Event &event)
    {
        switch (event.kind) {
        case EventKind::Done:
            seen_.done = true;
            return;
        case EventKind::Pause:
            if (inside_ && !paused_)
                spentMs_ = Spent();
            paused_ = inside_;
            return;
        case EventKind::Resume:
            paused_ = false;
            sinceMs_ = NowMs();
            return;
        case EventKind::Enter:
        case EventKind::Leave:
            seen_.last = event;
            inside_ = event.kind == EventKind::Enter;
            paused_ = false;
            spentMs_ = 0;
            sinceMs_ = NowMs();
            return;
        }
    }

    int fd_;
    int childEnd_;
    long timeoutMs_;
    bool inside_ = false;
    bool paused_ = false;
    long long spentMs_ = 0; // in the plugin, before the current stretch
    long long sinceMs_ = 0; // when the current stretch in the plugin began
    Seen seen_;
    char buffer_[64 * sizeof(Event)] = {};
    size_t held_ = 0;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string PhaseText(const Event &where)
{
    if (where.kind != EventKind::Enter)
        return "outside the plugin's calls";
    switch (where.phase) {
    case PluginPhase::Loading:
        return "while loading";
    case PluginPhase::InfoRequest:
        return "in OnInfoRequest";
    case PluginPhase::Init:
        return "in OnInit";
    case PluginPhase::Unloading:
        return "while unloading";
    default:
        return "in the ban hook, query " + std::to_string(where.number);
    }
}

std::string SecondsText(long ms)
{
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + (ms == 1000 ? " second" : " seconds");
}

bool IsCrash(int signal)
{
    return std::find(std::begin(kCrashSignals), std::end(kCrashSignals), signal) !=
           std::end(kCrashSignals);
}

std::string SignalName(int signal)
{
    const char *name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// The line for a child that ended by signal, or "" for SIGPIPE, which ends a
// writer to a reader that is gone without a word.
std::string SignalEnd(int signal, const Event &where)
{
    if (signal == SIGPIPE)
        return "";
    std::string who = where.kind == EventKind::Enter ? "the plugin" : "the session";
    std::string what = IsCrash(signal) ? " crashed with " : " was ended by ";
    return who + what + SignalName(signal) + " " + PhaseText(where);
}

std::string ExitEnd(int status, const Event &where)
{
    if (status == 127 && where.kind == EventKind::Enter && where.phase == PluginPhase::Loading)
        return "the system's loader stopped loading the plugin (status 127), as its own line "
               "above says";
    return "the plugin exited with status " + std::to_string(status) + " " + PhaseText(where);
}

WatchEnd Judge(const Seen &seen, int status, long timeoutMs, std::FILE *report)
{
    if (seen.timedOut) {
        HostLine(report, "the plugin did not return within " + SecondsText(timeoutMs) + " " +
                             PhaseText(seen.last) + ", and was killed");
        return {kExitPlugin, 0};
    }
    if (WIFEXITED(status)) {
        // After its end the session's process runs nothing of the plugin's;
        // what changes its status then, such as valgrind's count of errors,
        // is told as it is.
        if (seen.done)
            return {WEXITSTATUS(status), 0};
        HostLine(report, ExitEnd(WEXITSTATUS(status), seen.last));
        return {kExitPlugin, 0};
    }
    std::string line = SignalEnd(WTERMSIG(status), seen.last);
    if (!line.empty())
        HostLine(report, line);
    return {0, WTERMSIG(status)};
}

} // namespace

InsidePlugin::InsidePlugin(PluginPhase where, unsigned long long number)
{
    Send({EventKind::Enter, where, number});
    inCall = true;
}

InsidePlugin::~InsidePlugin()
{
    inCall = false;
    Send({EventKind::Leave, PluginPhase::Outside, 0});
    // What the plugin wrote through the C library's streams of its own goes
    // out before the host's next line.
    Flush(stdout);
    Flush(stderr);
}

InHost::InHost() : paused_(inCall)
{
    if (paused_)
        Send({EventKind::Pause, PluginPhase::Outside, 0});
}

InHost::~InHost()
{
    if (paused_)
        Send({EventKind::Resume, PluginPhase::Outside, 0});
}

WatchEnd RunWatched(long timeoutMs, std::FILE *report, const std::function<int()> &session)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        HostLine(report, std::string("cannot watch the plugin: ") + std::strerror(errno));
        return {kExitPlugin, 0};
    }
    std::fflush(nullptr); // else the child would write it once more
    // A caller may pass on an ignored SIGCHLD, which would have the system
    // reap the child at its end, before the parent could learn how it ended.
    struct sigaction reaped {
    };
    reaped.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &reaped, nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], parent, session);
    }
    int why = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        HostLine(report, std::string("cannot start the plugin's process: ") + std::strerror(why));
        return {kExitPlugin, 0};
    }
    int childEnd = pidfd_open(pid, 0);
    Seen seen = Follower(fds[0], childEnd, timeoutMs).Follow();
    if (seen.timedOut)
        kill(pid, SIGKILL);
    int status = WaitFor(pid);
    close(fds[0]);
    if (childEnd >= 0)
        close(childEnd);
    return Judge(seen, status, timeoutMs, report);
}

void EndBySignal(int signal)
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal); // a signal whose default is not to end a process
}

} // namespace plughost
