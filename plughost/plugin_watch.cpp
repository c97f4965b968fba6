// What the stand-in host tells a plugin developer when the plugin dies.
#include "plugin_watch.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "command_line.h"
#include "host_output.h"

namespace plughost
{
namespace
{

// Read by the signal handler, so written only as whole values in this
// thread before the plugin is entered.
volatile sig_atomic_t phase = static_cast<sig_atomic_t>(PluginPhase::Outside);
volatile unsigned long long query = 0;

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A line built in a fixed buffer with no allocation and no locale, so that
// a signal handler can build it.
class Line
{
  public:
    void Add(const char *text)
    {
        while (*text != '\0' && length_ < sizeof buffer_)
            buffer_[length_++] = *text++;
    }
    void AddNumber(unsigned long long value)
    {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && length_ < sizeof buffer_)
            buffer_[length_++] = digits[--n];
    }
    // Writes the line and its LF to standard error; a failure has no one to
    // be told to.
    void Write()
    {
        Add("\n");
        for (size_t done = 0; done < length_;) {
            ssize_t n = write(STDERR_FILENO, buffer_ + done, length_ - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

  private:
    char buffer_[160] = {};
    size_t length_ = 0;
};

const char *SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    default:
        return "SIGABRT";
    }
}

void AddPhase(Line *line, PluginPhase where, unsigned long long number)
{
    switch (where) {
    case PluginPhase::Loading:
        line->Add("while loading");
        return;
    case PluginPhase::InfoRequest:
        line->Add("in OnInfoRequest");
        return;
    case PluginPhase::Init:
        line->Add("in OnInit");
        return;
    case PluginPhase::Unloading:
        line->Add("while unloading");
        return;
    default:
        line->Add("in the ban hook, query ");
        line->AddNumber(number);
        return;
    }
}

PluginPhase Current()
{
    return static_cast<PluginPhase>(phase);
}

// Installed with SA_RESETHAND, so the signal's action is back to the
// default here: unblocked and raised again, it ends the process as the
// crash would have, core dump included.
void ReportCrash(int signal)
{
    if (Current() != PluginPhase::Outside) {
        Line line;
        line.Add(kHostTag);
        line.Add("the plugin crashed with ");
        line.Add(SignalName(signal));
        line.Add(" ");
        AddPhase(&line, Current(), query);
        line.Write();
    }
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// The CPU time loading may take.  The loader follows a plugin's version
// links and hash chains without end, so a forged cycle in them would hang
// the host; the real plugin loads in milliseconds, under valgrind too.
constexpr int kLoadingSeconds = 5;

void SetLoadingTimer(int seconds)
{
    struct itimerval timer {
    };
    timer.it_value.tv_sec = seconds;
    setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

// SIGVTALRM: loading has used up kLoadingSeconds of CPU time.  Nothing has
// been written to standard output yet, and the plugin's console lines are
// flushed as written, so the process can end here.
void ReportStall(int /*signal*/)
{
    if (Current() != PluginPhase::Loading)
        return;
    Line line;
    line.Add(kHostTag);
    line.Add("the plugin was still loading after ");
    line.AddNumber(kLoadingSeconds);
    line.Add(" seconds of CPU time: the loader or the plugin's constructors loop");
    line.Write();
    _exit(kExitPlugin);
}

// Runs at exit() before stdio is flushed and closed, whoever called it.
// Once the plugin has called exit(), the process cannot go back into it,
// so the status is settled here.
void ReportExit(int status, void * /*unused*/)
{
    if (Current() == PluginPhase::Outside)
        return;
    Line line;
    line.Add(kHostTag);
    line.Add("the plugin called exit(");
    if (status < 0)
        line.Add("-");
    line.AddNumber(status < 0 ? 0 - static_cast<unsigned>(status) : static_cast<unsigned>(status));
    line.Add(") ");
    AddPhase(&line, Current(), query);
    line.Write();
    std::string error;
    if (!CloseOutput(stdout, &error)) {
        HostLine(stderr, "cannot write to standard output: " + error);
        _exit(kExitOutput);
    }
    _exit(kExitPlugin);
}

// The alternate stack: a stack overflow leaves no room on the plugin's own
// stack for the handler.
alignas(16) char alternateStack[64 * 1024];

} // namespace

InsidePlugin::InsidePlugin(PluginPhase where, unsigned long long number)
{
    query = number;
    phase = static_cast<sig_atomic_t>(where);
    if (where == PluginPhase::Loading)
        SetLoadingTimer(kLoadingSeconds);
}

InsidePlugin::~InsidePlugin()
{
    if (Current() == PluginPhase::Loading)
        SetLoadingTimer(0);
    phase = static_cast<sig_atomic_t>(PluginPhase::Outside);
}

void WatchPlugin()
{
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {
    };
    action.sa_handler = ReportCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
    action.sa_handler = ReportStall;
    sigaction(SIGVTALRM, &action, nullptr);
    on_exit(ReportExit, nullptr);
}

} // namespace plughost
