// How the watching parent tells the end of a session: what it saw of the
// session's process, and the lines and the status that come of it.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "sanitizer_reports.h"
#include "watch_channel.h"

namespace plughost
{

// The signals a crash of the plugin's raises, which must end the session's
// process by the signal, for the parent to tell.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// The queries of a watched session, as the parent saw them answered.
struct WatchTally {
    uint64_t asExpected = 0;    // answered as expected, or with no answer expected
    uint64_t notAsExpected = 0; // answered otherwise
    uint64_t unanswered = 0;    // asked, and the session ended in the call
    int64_t notAsked = -1;      // of the command line's, never asked; -1: from standard input
};

// How a watched session ended, for the host to end the same way.
struct WatchEnd {
    int status = 0; // the exit status, when signal is 0
    int signal = 0; // the signal to end by, if any
    WatchTally tally;
};

// What the parent saw of the child: the call it was last inside, and
// whether it said it was done.
struct Seen {
    WatchNote last;
    bool done = false;
    int status = 0; // the session's, once done
    bool timedOut = false;
    bool crashTold = false; // crash holds where the crash came
    CrashPlace crash;
    bool unloaded = false;
    WatchTally tally;
    uint64_t asked = 0;       // ban hook calls entered
    bool tallied = false;     // the session told its tally
    bool described = false;   // the plugin was asked for its description
    bool strayReturn = false; // stray holds the first call that returned elsewhere
    WatchNote stray;
};

// How the session's process ended: its wait status, and the name of the
// signal that ended it, if one did.
struct ChildEnd {
    int status = 0;
    std::string signalName;
};

// Tells, on report, each fault of the session that seen followed and that
// ended as child did: how it ended, what sanitizers reported, what the plugin
// left (the processes in left, killed by now), and, for a session that ended
// in a call, the closing tally; returns the end and the tally.
WatchEnd TellEnd(Seen *seen, const ChildEnd &child, const std::vector<std::string> &left,
                 const SanitizerReports &reports, const Options &options, std::FILE *report);

} // namespace plughost
