// What the session's process tells the parent that watches it, through a
// pipe: the call of the plugin's it is inside, the time a call spends back in
// the host, where a crash came and whether the console stops inside a line.
// The host's output and the watch both use it; it uses neither.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plughost
{

// Where the host is inside the plugin.
enum class PluginPhase { Outside, Loading, InfoRequest, Init, BanHook, Unloading };

// The host's services, as a crash line names the one the plugin was inside.
enum class Service {
    None,
    Printf,
    PrintError,
    FOpenFileRead,
    ReadLine,
    FCloseFile,
    SteamIDToString
};

// Marks the session as back in the host during a call of the plugin's, in
// one of the services (or in the host's own output, Service::None), until
// the object goes: the time it spends there, such as in a write to a reader
// that does not keep up, is the host's and counts against no timeout, and a
// crash there is told as inside that service.  Outside a call, and in a
// session nobody watches, it does nothing.
class InHost
{
  public:
    explicit InHost(Service service = Service::None);
    ~InHost();
    InHost(const InHost &) = delete;
    InHost &operator=(const InHost &) = delete;

  private:
    bool paused_;
    Service outer_;
};

// ---- The output both processes write to -----------------------------------

// Where the text last written to the output stopped: inside a line of which
// file, so that the next line of the host's, from either process, starts a
// fresh one.  In a watched session it lives in memory both processes share.
struct OutputState {
    std::atomic<int> midLine{0};
    uint64_t device = 0; // of the file the text stopped inside a line of
    uint64_t inode = 0;
    // Set by the watching parent while it passes on what the plugin wrote
    // to its own standard output or standard error, read from the pipes
    // those are in the session's process.
    std::atomic<int> relaying{0};
};

// The state: shared once ShareOutputState() was called, else this
// process's own.
OutputState &Output();

// Uses *shared, memory both processes see, from now on.
void ShareOutputState(OutputState *shared);

// In the session's process: its descriptors 1 and 2 are now the pipes whose
// write ends out and err are, which the parent reads.
void OpenRelay(int out, int err);

// In the session's process, before the host writes a line or an event:
// waits until the parent passed on all the plugin wrote to the pipes, so
// that the host's line comes after it, as the plugin wrote it before.  A
// relay that has not ended within a second, as when the plugin wrote over
// the host's memory, holds that line and every later one back no more.
void AwaitRelay();

// ---- The records, as the watch writes and reads them ------------------------

// One fixed-size record a write: a pipe keeps writes of up to PIPE_BUF bytes
// whole, so no record is ever split.  Pause and Resume bracket the time a
// call spends back in the host; Crash tells where a crash came, from the
// signal handler; Answered that the ban hook's answer was the one its query
// expected (number 1) or not (0); Tallied that the session told its tally;
// Unloaded that the plugin is no longer loaded; StrayReturn that a
// call of the plugin's returned in a process the plugin forked, which then ended.
enum class NoteKind : int32_t {
    Enter,
    Leave,
    Pause,
    Resume,
    Done,
    Crash,
    Unloaded,
    StrayReturn,
    Answered,
    Tallied
};

// Where a crash came, as the signal handler found it.
struct CrashPlace {
    int32_t hasPlace = 0;   // the crash came from an instruction, not from a kill()
    int32_t fromItself = 0; // or from a signal the process sent itself, as abort() does
    uint32_t pc = 0;
    uint32_t offset = 0;       // of pc in the file mapped there
    uint32_t address = 0;      // the fault address, for a fault that has one
    int32_t hasAddress = 0;    // whether it has one
    int32_t inHost = 0;        // pc lies in plughost's own program
    int32_t otherThread = 0;   // in a thread other than the session's
    int32_t stackOverflow = 0; // the fault address lies just past the stack
    int32_t hasCaller = 0;     // the plugin's call that led there was found
    uint32_t callerOffset = 0; // of that call in the plugin's file
    Service service = Service::None;
    char file[40] = {};   // the file's name, cut, when pc lies in a file
    char caller[40] = {}; // the plugin's file's name, cut, for the call
};

struct WatchNote {
    NoteKind kind = NoteKind::Leave;
    PluginPhase phase = PluginPhase::Outside;
    uint64_t number = 0; // the query, for the ban hook
    CrashPlace crash;    // for Crash
    int32_t process = 0; // for StrayReturn: the process the call returned in
    // For the ban hook's Enter, the reason buffer lent to the call; for
    // Done, number is the session's status.
    uint32_t buffer = 0;
    uint32_t bufferSize = 0;
};
static_assert(sizeof(WatchNote) <= PIPE_BUF, "a note must go through the pipe whole");

// From now on notes go to the pipe's end fd, and this process and thread
// are the session's; before, no note goes anywhere.
void OpenChannel(int fd);

// True in a thread other than the session's own, once the channel is open.
bool InOtherThread();

// Writes note whole to the channel, if there is one; safe in a signal
// handler.
void Send(const WatchNote &note);

// Notes that the session enters or leaves a call of the plugin's, and tells
// the parent.  A call that returns in a process other than the session's,
// one the plugin forked, tells so and ends that process at once: it must not
// run the rest of the session a second time.
void EnterCall(PluginPhase where, unsigned long long number, const void *buffer = nullptr,
               size_t bufferSize = 0);
void LeaveCall();

// "in OnInit", "in the ban hook, query 2", "while loading": the call, as a
// line names it.
std::string CallText(PluginPhase phase, unsigned long long number);

// "OnInit", "ban hook", "loading": the call, as an event names it.
const char *PhaseName(PluginPhase phase);

// The call the session is inside now, if any: false outside the calls.
bool CurrentCall(PluginPhase *phase, unsigned long long *number);

// Tells the parent how the ban hook's call answered its query: as expected
// (or with no answer expected), or not.
void NoteAnswer(bool asExpected);

// Tells the parent that the session told its tally itself.
void NoteTallied();

// Tells the parent that the plugin is unloaded: what of it still runs now
// was left behind.
void NoteUnloaded();

// The service the plugin called and is inside now, for the crash handler.
Service CurrentService();

} // namespace plughost
