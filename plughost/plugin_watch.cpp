// How the stand-in host keeps a plugin from taking the host down with it.
#include "plugin_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "command_line.h"
#include "crash_place.h"
#include "host_output.h"
#include "leftovers.h"
#include "output_relay.h"
#include "plugin_loader.h"
#include "signal_name.h"

namespace plughost
{
namespace
{

// Whether the plugin was built with a sanitizer, whose runtime then reports
// its crashes and leaks.
bool sanitized = false;

// Tells the parent where the crash came, then lets it end the process: the
// handler was reset to the default on entry, and the signal raised again is
// taken on return, with the registers of the crash, for the core.
void OnCrash(int signal, siginfo_t *info, void *context)
{
    WatchNote event;
    event.kind = NoteKind::Crash;
    event.crash.service = CurrentService();
    event.crash.otherThread = InOtherThread() ? 1 : 0;
    FindCrashPlace(signal, info, context, &event.crash);
    Send(event);
    raise(signal);
}

// A crash of the plugin's must end the child by its signal, for the parent
// to tell, after the handler told where.  A sanitizer's runtime has handlers
// of its own that report the crash in full: those stay.
void WatchCrashes()
{
    if (sanitized)
        return;
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr); // a stack overflow is told too
    for (int signal : kCrashSignals) {
        struct sigaction action {
        };
        action.sa_sigaction = OnCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

// Names the session's process after the plugin's file, in the lines the C
// library writes for it ("buggy.so: buggy.c:9: OnInit: Assertion ...") and
// as ps shows it: they are the plugin's, not plughost's.
void NameSession(const std::string &pluginPath)
{
    static std::string name;
    name = pluginPath.substr(pluginPath.find_last_of('/') + 1);
    if (name.empty())
        name = "plugin";
    program_invocation_name = name.data();
    program_invocation_short_name = name.data();
    prctl(PR_SET_NAME, name.c_str(), 0UL, 0UL, 0UL);
}

[[noreturn]] void RunChild(int writeEnd, pid_t parent, const std::string &pluginPath,
                           OutputRelay *relay, const WatchedSession &session)
{
    // Nothing is left running when the parent goes, however it goes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(kExitPlugin);
    NotePluginFile(pluginPath.c_str());
    NameSession(pluginPath);
    WatchCrashes();
    // Every line leaves the process as it is written: no end of the child's
    // can lose it, and standard output and standard error keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::FILE *out = nullptr;
    std::FILE *err = nullptr;
    relay->StartInSession(&out, &err);
    OpenChannel(writeEnd);
    int status = session(out, err);
    std::fflush(nullptr);
    Send({NoteKind::Done, PluginPhase::Outside, static_cast<uint64_t>(status), {}});
    // A sanitizer's leak check runs at exit, with the plugin still mapped.
    if (sanitized)
        std::exit(status);
    _exit(status);
}

long long NowMs()
{
    struct timespec now {
    };
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A signal that asks plughost to stop (SIGTERM, SIGINT, SIGHUP), as a CI
// step's timeout sends one, once the watch caught it: the watch then ends
// the session and what the plugin left running before plughost ends by it.
volatile sig_atomic_t stopSignal = 0;

void OnStop(int signal)
{
    stopSignal = signal;
}

// In the parent only: the session's process keeps the default actions.
void CatchStops()
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {
        };
        action.sa_handler = OnStop;
        sigaction(signal, &action, nullptr);
    }
}

class Follower
{
  public:
    Follower(int readEnd, int childEnd, long timeoutMs, OutputRelay *relay)
        : fd_(readEnd), childEnd_(childEnd), timeoutMs_(timeoutMs), relay_(relay)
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
            case Ready::Stopped:
                return seen_;
            }
        }
    }

    // Takes the notes left in the pipe, such as those of the plugin's own
    // processes, once they are ended too.
    Seen Drain()
    {
        while (Pending() && Read()) {
        }
        return seen_;
    }

  private:
    enum class Ready { Events, ChildGone, OutOfTime, Stopped };

    // The time the call in progress has spent in the plugin, in ms.
    long long Spent() const { return spentMs_ + (paused_ ? 0 : NowMs() - sinceMs_); }

    Ready Wait()
    {
        for (;;) {
            if (stopSignal != 0)
                return Ready::Stopped;
            int wait = -1;
            if (inside_ && !paused_ && timeoutMs_ > 0) {
                long long left = timeoutMs_ - Spent();
                if (left <= 0)
                    return Ready::OutOfTime;
                wait = static_cast<int>(left);
            }
            // A descriptor of -1, where the system gave none for the child
            // or a pipe ended, is not polled.  What the plugin wrote is
            // passed on first, as it came before the notes after it.
            struct pollfd ready[4] = {{relay_->Fd(0), POLLIN, 0},
                                      {relay_->Fd(1), POLLIN, 0},
                                      {fd_, POLLIN, 0},
                                      {childEnd_, POLLIN, 0}};
            if (poll(ready, 4, wait) <= 0)
                continue;
            for (int i = 0; i < 2; i++) {
                if (ready[i].revents != 0)
                    relay_->Pass(i);
            }
            if (ready[2].revents != 0)
                return Ready::Events;
            if (ready[3].revents != 0)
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
        for (; held_ - used >= sizeof(WatchNote); used += sizeof(WatchNote)) {
            WatchNote event;
            std::memcpy(&event, buffer_ + used, sizeof event);
            Take(event);
        }
        std::memmove(buffer_, buffer_ + used, held_ - used);
        held_ -= used;
        return true;
    }

    void Take(const WatchNote &event)
    {
        switch (event.kind) {
        case NoteKind::Done:
            seen_.done = true;
            seen_.status = static_cast<int>(event.number);
            return;
        case NoteKind::Crash:
            seen_.crashTold = true;
            seen_.crash = event.crash;
            return;
        case NoteKind::Unloaded:
            seen_.unloaded = true;
            return;
        case NoteKind::Tallied:
            seen_.tallied = true;
            return;
        case NoteKind::Answered:
            (event.number != 0 ? seen_.tally.asExpected : seen_.tally.notAsExpected)++;
            return;
        case NoteKind::StrayReturn:
            if (!seen_.strayReturn) {
                seen_.stray = event;
                seen_.stray.kind = NoteKind::Enter;
            }
            seen_.strayReturn = true;
            return;
        case NoteKind::Pause:
            if (inside_ && !paused_)
                spentMs_ = Spent();
            paused_ = inside_;
            return;
        case NoteKind::Resume:
            paused_ = false;
            sinceMs_ = NowMs();
            return;
        case NoteKind::Enter:
            if (event.phase == PluginPhase::BanHook)
                seen_.asked++;
            seen_.described = seen_.described || event.phase == PluginPhase::InfoRequest;
            [[fallthrough]];
        case NoteKind::Leave:
            seen_.last = event;
            inside_ = event.kind == NoteKind::Enter;
            paused_ = false;
            spentMs_ = 0;
            sinceMs_ = NowMs();
            return;
        }
    }

    int fd_;
    int childEnd_;
    long timeoutMs_;
    OutputRelay *relay_;
    bool inside_ = false;
    bool paused_ = false;
    long long spentMs_ = 0; // in the plugin, before the current stretch
    long long sinceMs_ = 0; // when the current stretch in the plugin began
    Seen seen_;
    char buffer_[64 * sizeof(WatchNote)] = {};
    size_t held_ = 0;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Through syscall(): the C library's own pidfd_open came only with glibc
// 2.36, and the header that first declared it could not be used from C++.
int OpenPidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

InsidePlugin::InsidePlugin(PluginPhase where, unsigned long long number, void *reason,
                           size_t reasonSize)
{
    EnterCall(where, number, reason, reasonSize);
}

InsidePlugin::~InsidePlugin()
{
    LeaveCall();
    // What the plugin wrote through the C library's streams of its own goes
    // out before the host's next line.
    Flush(stdout);
    Flush(stderr);
}

std::string SignalName(int signal)
{
    const char *name = hostside::SignalAbbrev(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

WatchEnd RunWatched(const Options &options, std::FILE *report, const WatchedSession &session)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        HostLine(report, std::string("cannot watch the plugin: ") + std::strerror(errno));
        return {kExitPlugin, 0, {}};
    }
    std::fflush(nullptr); // else the child would write it once more
    OutputRelay relay;
    relay.Open();
    // A caller may pass on an ignored SIGCHLD, which would have the system
    // reap the child at its end, before the parent could learn how it ended.
    struct sigaction reaped {
    };
    reaped.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &reaped, nullptr);
    // What the plugin leaves running comes to this process when the session's
    // ends, to be found and killed: none of it outlives plughost.
    const std::set<pid_t> before = ChildIds();
    prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], parent, options.pluginPath, &relay, session);
    }
    int why = errno;
    close(fds[1]);
    relay.StartInParent();
    if (pid < 0) {
        close(fds[0]);
        HostLine(report, std::string("cannot start the plugin's process: ") + std::strerror(why));
        return {kExitPlugin, 0, {}};
    }
    int childEnd = OpenPidfd(pid);
    CatchStops();
    Follower follower(fds[0], childEnd, options.timeoutMs, &relay);
    if (follower.Follow().timedOut || stopSignal != 0)
        kill(pid, SIGKILL);
    int status = WaitFor(pid);
    // A sanitizer's runtime starts a symbolizer for its report and leaves it
    // when it ends the process: that one is the runtime's, not the plugin's.
    std::vector<std::string> left =
        EndChildrenSince(before, sanitized ? std::set<std::string>{"llvm-symbolizer", "addr2line"}
                                           : std::set<std::string>{});
    relay.Drain();
    Seen seen = follower.Drain();
    close(fds[0]);
    if (childEnd >= 0)
        close(childEnd);
    // Asked to stop, plughost ends by the signal, as any program does, once
    // nothing of the session's is left.
    if (stopSignal != 0)
        return {0, stopSignal, {}};
    return TellEnd(&seen, {status, WIFSIGNALED(status) ? SignalName(WTERMSIG(status)) : ""}, left,
                   relay.Reports(), options, report);
}

std::vector<std::string> SanitizerRuntimes(const std::string &path)
{
    // AddressSanitizer's runtime must come first of all libraries.
    const char *const kRuntimes[] = {"libasan.so",
                                     "libclang_rt.asan",
                                     "libhwasan.so",
                                     "libtsan.so",
                                     "liblsan.so",
                                     "libubsan.so",
                                     "libclang_rt.ubsan_standalone"};
    std::vector<std::string> needed = hostside::NeededLibraries(path);
    std::vector<std::string> runtimes;
    for (const char *runtime : kRuntimes) {
        // A bare library name, for the loader to find where it finds the
        // system's own; ':' and ' ' would split LD_PRELOAD.
        for (const std::string &name : needed) {
            if (name.rfind(runtime, 0) == 0 && name.find_first_of(":/ ") == std::string::npos)
                runtimes.push_back(name);
        }
    }
    return runtimes;
}

bool HasSanitizerRuntime()
{
    return dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace") != nullptr;
}

bool SanitizedPlugin()
{
    return sanitized;
}

namespace
{

// A sanitizer whose functions a plugin imports without naming its runtime,
// as clang builds a shared object, and the runtime it then needs preloaded.
struct UnnamedRuntime {
    const char *prefix;
    const char *sanitizer;
    const char *runtime;
};

// "" when the plugin names its runtime or needs none, or when that runtime
// is here already (preloaded by hand); else why it cannot run.
std::string UnnamedRuntimeRefusal(const std::string &path)
{
    const UnnamedRuntime kUnnamed[] = {
        {"__asan_", "AddressSanitizer", "libclang_rt.asan-i386.so"},
        {"__ubsan_", "UndefinedBehaviorSanitizer", "libclang_rt.ubsan_standalone-i386.so"}};
    for (const UnnamedRuntime &each : kUnnamed) {
        if (!hostside::ImportsSymbolStartingWith(path, each.prefix))
            continue;
        // Preloaded by hand, the runtime reports the plugin's crashes and
        // leaks as for a plugin that names it; a plughost built with the
        // sanitizers has the runtime inside, and watches as ever.
        const char *preload = std::getenv("LD_PRELOAD");
        if (HasSanitizerRuntime()) {
            sanitized = preload != nullptr && std::strstr(preload, "clang_rt.") != nullptr;
            return "";
        }
        return std::string("refusing the plugin: it was built with ") + each.sanitizer +
               " but names no runtime of it, as clang builds a shared object; preload the "
               "runtime, LD_PRELOAD=\"$(clang -m32 -print-file-name=" +
               each.runtime + ")\" plughost ..., or build the plugin with -shared-libsan";
    }
    return "";
}

} // namespace

std::string PreloadSanitizerRuntime(const std::string &path, char **argv)
{
    std::vector<std::string> runtimes = SanitizerRuntimes(path);
    sanitized = !runtimes.empty();
    if (!sanitized)
        return UnnamedRuntimeRefusal(path);
    // Set on the way in: a runtime that cannot be preloaded after all, which
    // the loader tells in a line of its own, does not have plughost run
    // itself again and again.
    static const char kPreloaded[] = "PLUGHOST_PRELOADED";
    bool again = std::getenv(kPreloaded) != nullptr;
    unsetenv(kPreloaded);
    if (again || HasSanitizerRuntime())
        return "";
    std::string preload;
    for (const std::string &runtime : runtimes)
        preload += (preload.empty() ? "" : ":") + runtime;
    const char *before = std::getenv("LD_PRELOAD");
    if (before != nullptr && *before != '\0')
        preload += std::string(":") + before;
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 || setenv(kPreloaded, "1", 1) != 0)
        return "";
    std::fflush(nullptr);
    execv("/proc/self/exe", argv);
    // Run as it is, without the runtime, whose own line then says what it needs.
    if (before != nullptr)
        setenv("LD_PRELOAD", before, 1);
    else
        unsetenv("LD_PRELOAD");
    unsetenv(kPreloaded);
    return "";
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
