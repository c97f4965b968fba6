// What the session's process tells the parent that watches it.
#include "watch_channel.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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
OutputState ownOutput;
OutputState *output = &ownOutput;
// The write ends of the pipes the plugin's own output goes to, for a look at
// what the parent did not read yet; -1 when there are none.
int relayed[2] = {-1, -1};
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

void EnterCall(PluginPhase where, unsigned long long number, const void *buffer, size_t bufferSize)
{
    call = {NoteKind::Enter, where, number, {}};
    call.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    call.bufferSize = static_cast<uint32_t>(bufferSize);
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

void NoteAnswer(bool asExpected)
{
    Send({NoteKind::Answered, PluginPhase::Outside, asExpected ? 1u : 0u, {}});
}

void NoteTallied()
{
    Send({NoteKind::Tallied, PluginPhase::Outside, 0, {}});
}

void NoteUnloaded()
{
    Send({NoteKind::Unloaded, PluginPhase::Outside, 0, {}});
}

std::string CallText(PluginPhase phase, unsigned long long number)
{
    switch (phase) {
    case PluginPhase::Loading:
        return "while loading";
    case PluginPhase::InfoRequest:
        return "in OnInfoRequest";
    case PluginPhase::Init:
        return "in OnInit";
    case PluginPhase::Unloading:
        return "while unloading";
    case PluginPhase::BanHook:
        return "in the ban hook, query " + std::to_string(number);
    default:
        return "outside the plugin's calls";
    }
}

const char *PhaseName(PluginPhase phase)
{
    switch (phase) {
    case PluginPhase::Loading:
        return "loading";
    case PluginPhase::InfoRequest:
        return "OnInfoRequest";
    case PluginPhase::Init:
        return "OnInit";
    case PluginPhase::Unloading:
        return "unloading";
    case PluginPhase::BanHook:
        return "ban hook";
    default:
        return "outside";
    }
}

bool CurrentCall(PluginPhase *phase, unsigned long long *number)
{
    *phase = call.phase;
    *number = call.number;
    return inCall;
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

OutputState &Output()
{
    return *output;
}

void ShareOutputState(OutputState *shared)
{
    output = shared;
}

void OpenRelay(int out, int err)
{
    relayed[0] = out;
    relayed[1] = err;
}

namespace
{

bool PipeHoldsText(int fd)
{
    int held = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &held) == 0 && held > 0;
}

} // namespace

void AwaitRelay()
{
    if (relayed[0] < 0)
        return;
    // The parent marks that it is relaying before it reads, so an empty pipe
    // and no mark mean that all the plugin wrote is out.  A plugin that
    // wrote over the host's memory can leave the mark set for good, and the
    // host's lines are never worth a hang: past kRelayWaitMs they go out as
    // they stand from then on, at worst before the plugin's text.
    const long kRelayWaitMs = 1000;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (PipeHoldsText(relayed[0]) || PipeHoldsText(relayed[1]) || output->relaying.load()) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >
            kRelayWaitMs) {
            relayed[0] = relayed[1] = -1;
            return;
        }
        struct timespec pause = {0, 20000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace plughost
