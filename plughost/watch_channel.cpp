// What the session's process tells the parent that watches it.
#include "watch_channel.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "command_line.h"

namespace plughost
{
namespace
{

// The child's end of the pipe to the parent; -1 in a session nobody watches.
int channel = -1;
// Whether the child is inside a call of the plugin's.
bool inCall = false;
// The service the plugin called, if any; read by the signal handler.
volatile Service inService = Service::None;
bool midLineTold = false;
// The session's process and thread, once the channel is open.
pid_t sessionProcess = 0;
long sessionThread = 0;
// The call the session is inside, for a note about it.
WatchNote call;

} // namespace

void OpenChannel(int fd)
{
    channel = fd;
    sessionProcess = getpid();
    sessionThread = syscall(SYS_gettid);
}

bool InOtherThread()
{
    return channel >= 0 && syscall(SYS_gettid) != sessionThread;
}

void Send(const WatchNote &note)
{
    if (channel < 0)
        return;
    ssize_t n;
    do {
        n = write(channel, &note, sizeof note);
    } while (n < 0 && errno == EINTR);
}

void EnterCall(PluginPhase where, unsigned long long number)
{
    call = {NoteKind::Enter, where, number, {}};
    Send(call);
    inCall = true;
    inService = Service::None;
}

void LeaveCall()
{
    if (channel >= 0 && getpid() != sessionProcess) {
        WatchNote stray = call;
        stray.kind = NoteKind::StrayReturn;
        stray.process = getpid();
        Send(stray);
        _exit(kExitPlugin);
    }
    inCall = false;
    Send({NoteKind::Leave, PluginPhase::Outside, 0, {}});
}

void NoteUnloaded()
{
    Send({NoteKind::Unloaded, PluginPhase::Outside, 0, {}});
}

Service CurrentService()
{
    return inService;
}

InHost::InHost(Service service) : paused_(inCall), outer_(inService)
{
    if (service != Service::None)
        inService = service;
    if (paused_)
        Send({NoteKind::Pause, PluginPhase::Outside, 0, {}});
}

InHost::~InHost()
{
    if (paused_)
        Send({NoteKind::Resume, PluginPhase::Outside, 0, {}});
    inService = outer_;
}

void TellMidLine(bool midLine)
{
    if (midLine == midLineTold)
        return;
    midLineTold = midLine;
    Send({NoteKind::MidLine, PluginPhase::Outside, midLine ? 1u : 0u, {}});
}

} // namespace plughost
