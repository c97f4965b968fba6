// How the watching parent tells the end of a session.
#include "watch_verdict.h"

#include <sys/wait.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "guarded_block.h"
#include "host_output.h"
#include "query.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

std::string PhaseText(const WatchNote &where)
{
    return where.kind == NoteKind::Enter ? CallText(where.phase, where.number)
                                         : CallText(PluginPhase::Outside, 0);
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

const char *ServiceName(Service service)
{
    switch (service) {
    case Service::Printf:
        return "Plugin_Printf";
    case Service::PrintError:
        return "Plugin_PrintError";
    case Service::FOpenFileRead:
        return "Plugin_FS_SV_FOpenFileRead";
    case Service::ReadLine:
        return "Plugin_FS_ReadLine";
    case Service::FCloseFile:
        return "Plugin_FS_FCloseFile";
    case Service::SteamIDToString:
        return "Plugin_SteamIDToString";
    default:
        return nullptr;
    }
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%" PRIx32, value);
    return text;
}

// A file's name from a field of a crash's place, escaped.
template <size_t N> std::string FieldText(const char (&field)[N])
{
    return hostside::Escaped(std::string(field, strnlen(field, N)));
}

// Where the crash came: "buggy.so+0x138c", "plughost" or "0xf7e01234"; ""
// for a signal sent by another process.
std::string PlaceText(const CrashPlace &place)
{
    if (place.hasPlace == 0)
        return "";
    if (place.inHost != 0)
        return "plughost";
    if (place.file[0] != '\0')
        return FieldText(place.file) + "+" + Hex(place.offset);
    return Hex(place.pc);
}

// The plugin's call that led there, "buggy.so+0x11d5", or "".
std::string CallerText(const CrashPlace &place)
{
    return place.hasCaller != 0 ? FieldText(place.caller) + "+" + Hex(place.callerOffset) : "";
}

// ", inside Plugin_Printf, at libc.so.6+0x5a2b6, called from buggy.so+0x11d5,
// fault address 0x1".
std::string CrashPlaceText(const CrashPlace &place)
{
    std::string text;
    const char *service = ServiceName(place.service);
    if (service != nullptr)
        text += std::string(", inside ") + service;
    if (place.stackOverflow != 0)
        text += ", a stack overflow";
    std::string at = PlaceText(place);
    std::string caller = CallerText(place);
    // Where abort() raised its signal, deep in the C library, tells nothing.
    if (!at.empty() && !(place.fromItself != 0 && !caller.empty()))
        text += at == "plughost" ? ", in plughost" : ", at " + at;
    if (!caller.empty())
        text += ", called from " + caller;
    if (place.hasAddress != 0)
        text += ", fault address " + Hex(place.address);
    return text;
}

// The details of a fault in the call where, of kind.
Details CallDetails(const WatchNote &where, const char *kind)
{
    Details details;
    details.kind = kind;
    bool inCall = where.kind == NoteKind::Enter;
    details.phase = PhaseName(inCall ? where.phase : PluginPhase::Outside);
    details.query = inCall && where.phase == PluginPhase::BanHook ? where.number : 0;
    return details;
}

Details CrashDetails(const std::string &name, const Seen &seen, const char *kind)
{
    Details details = CallDetails(seen.last, kind);
    details.signal = name;
    if (!seen.crashTold)
        return details;
    details.place = PlaceText(seen.crash);
    details.caller = CallerText(seen.crash);
    if (seen.crash.hasAddress != 0)
        details.address = Hex(seen.crash.address);
    return details;
}

// True when the crash came in a thread the plugin left running as it was
// unloaded: a fault of the plugin's like any other it leaves behind.
bool LeftThreadCrashed(const Seen &seen)
{
    bool unloading = seen.last.kind == NoteKind::Enter && seen.last.phase == PluginPhase::Unloading;
    return seen.crashTold && seen.crash.otherThread != 0 && (seen.unloaded || unloading);
}

// The line for a child that ended by signal, or "" for SIGPIPE, which ends a
// writer to a reader that is gone without a word.
std::string SignalEnd(int signal, const std::string &name, const Seen &seen)
{
    if (signal == SIGPIPE)
        return "";
    const WatchNote &where = seen.last;
    std::string who = where.kind == NoteKind::Enter ? "the plugin" : "the session";
    if (LeftThreadCrashed(seen))
        who = "a thread the plugin left running";
    else if (seen.crashTold && seen.crash.otherThread != 0)
        who = "a thread of the plugin's";
    std::string phase = where.kind != NoteKind::Enter && seen.unloaded
                            ? "after the plugin was unloaded"
                            : PhaseText(where);
    std::string what = IsCrash(signal) ? " crashed with " : " was ended by ";
    std::string line = who + what + name + " " + phase;
    if (seen.crashTold)
        line += CrashPlaceText(seen.crash);
    return line;
}

std::string ExitEnd(int status, const WatchNote &where)
{
    if (status == 127 && where.kind == NoteKind::Enter && where.phase == PluginPhase::Loading)
        return "the system's loader stopped loading the plugin (status 127), as its own line "
               "above says";
    return "the plugin exited with status " + std::to_string(status) + " " + PhaseText(where);
}

// Tells a fault of the plugin's on a line of its own.
void TellFault(std::FILE *report, const std::string &line, const Details &details)
{
    Complain(report, Finding::Fault, line, details);
}

const char *SignalKind(int signal, const Seen &seen)
{
    if (LeftThreadCrashed(seen))
        return "thread-left";
    if (seen.crashTold && seen.crash.stackOverflow != 0)
        return "stack-overflow";
    return IsCrash(signal) ? "crash" : "signal";
}

// "AddressSanitizer stopped the plugin in the ban hook, query 2: a
// global-buffer-overflow, as its report above says", or, at an address in
// the guard after the reason buffer, which the host poisons for it, the
// bytes past that buffer.
std::string AddressErrorEnd(const Seen &seen, const SanitizerReports &reports)
{
    const WatchNote &call = seen.last;
    uint64_t end = uint64_t{call.buffer} + call.bufferSize;
    if (call.kind == NoteKind::Enter && call.bufferSize > 0 && reports.HasAddress() &&
        reports.Address() >= end && reports.Address() < end + kGuardBytes)
        return "the plugin went past the " + std::to_string(call.bufferSize) +
               "-byte reason buffer " + PhaseText(call) + ", to " +
               hostside::Plural(reports.Address() - end + 1, "byte", "bytes") +
               " past its end, as AddressSanitizer's report of a " + reports.AddressError() +
               " above says";
    return "AddressSanitizer stopped the plugin " + PhaseText(call) + ": a " +
           reports.AddressError() + ", as its report above says";
}

WatchEnd Judge(Seen *seen, const ChildEnd &child, long timeoutMs, const SanitizerReports &reports,
               std::FILE *report)
{
    const int status = child.status;
    if (seen->timedOut) {
        TellFault(report,
                  "the plugin did not return within " + SecondsText(timeoutMs) + " " +
                      PhaseText(seen->last) + ", and was killed",
                  CallDetails(seen->last, "timeout"));
        return {kExitPlugin, 0, {}};
    }
    if (WIFEXITED(status)) {
        // After its end the session's process runs nothing of the plugin's;
        // what changes its status then, such as valgrind's count of errors,
        // is told as it is.
        if (seen->done)
            return {WEXITSTATUS(status), 0, {}};
        bool address = !reports.AddressError().empty();
        TellFault(report,
                  address ? AddressErrorEnd(*seen, reports)
                          : ExitEnd(WEXITSTATUS(status), seen->last),
                  CallDetails(seen->last, address ? "sanitizer"
                                          : WEXITSTATUS(status) == 127 &&
                                                  seen->last.phase == PluginPhase::Loading
                                              ? "loader"
                                              : "exit"));
        return {kExitPlugin, 0, {}};
    }
    std::string line = SignalEnd(WTERMSIG(status), child.signalName, *seen);
    if (!line.empty())
        TellFault(report, line,
                  CrashDetails(child.signalName, *seen, SignalKind(WTERMSIG(status), *seen)));
    if (LeftThreadCrashed(*seen))
        return {kExitPlugin, 0, {}};
    return {0, WTERMSIG(status), {}};
}

// What a sanitizer found beyond an error that ended the session: leaks,
// which LeakSanitizer reports as the session's process exits, and undefined
// behaviour, which its sanitizer reports and goes on.  A leak fails the run,
// and undefined behaviour fails it with --strict, each with a status of its
// own in place of the session's 0 or the sanitizer's own 1.
WatchEnd JudgeSanitizers(const Seen &seen, const SanitizerReports &reports, bool strict,
                         WatchEnd end, std::FILE *report)
{
    bool fails = false;
    if (reports.UndefinedErrors() > 0) {
        TellFault(report,
                  "UndefinedBehaviorSanitizer found undefined behaviour in the plugin" +
                      (reports.UndefinedErrors() > 1
                           ? " " + hostside::Plural(reports.UndefinedErrors(), "time", "times") +
                                 ", the first: "
                           : std::string(": ")) +
                      reports.FirstUndefined(),
                  CallDetails({}, "undefined-behaviour"));
        fails = strict;
    }
    if (reports.Leaked() && seen.done) {
        TellFault(report, "LeakSanitizer found memory the plugin leaked, as its report above says",
                  CallDetails({}, "leak"));
        fails = true;
    }
    if (!fails || end.signal != 0 || !seen.done || seen.status == kExitOutput)
        return end;
    return {seen.status == kExitOk ? kExitSanitizer : seen.status, 0, {}};
}

// The ban queries among the command line's, which a session asks in turn.
uint64_t BanQueries(const Options &options)
{
    uint64_t count = 0;
    for (const std::string &text : options.queries) {
        Query query;
        std::string error;
        if (ParseQuery(text, &query, &error) == QueryLine::Query)
            count++;
    }
    return count;
}

// The tally of the queries; for a session that ended early, in a call or
// once the plugin was asked for its description (not for a plugin that did
// not load), told on a closing line of its own as well, where the session's
// "done:" line would have stood.
WatchTally Tally(const Seen &seen, const Options &options)
{
    WatchTally tally = seen.tally;
    uint64_t answered = tally.asExpected + tally.notAsExpected;
    tally.unanswered = seen.asked > answered ? seen.asked - answered : 0;
    if (!options.queries.empty()) {
        uint64_t all = BanQueries(options);
        tally.notAsked = static_cast<int64_t>(all > seen.asked ? all - seen.asked : 0);
    }
    if (seen.tallied || (seen.done && !seen.described))
        return tally;
    std::string line = "ended early: " + std::to_string(tally.asExpected) +
                       " answered as expected, " + std::to_string(tally.notAsExpected) +
                       " not as expected, " + std::to_string(tally.unanswered) + " unanswered";
    if (tally.notAsked >= 0)
        line += ", " + std::to_string(tally.notAsked) + " not asked";
    HostLine(stdout, line);
    return tally;
}

std::string Joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// What the plugin left behind, told after how the session ended: a call
// that returned in a process it forked, and processes still running, which
// are killed by now.  Either fails a session that ran to its end.
WatchEnd JudgeLeftovers(Seen *seen, const std::vector<std::string> &left, WatchEnd end,
                        std::FILE *report)
{
    if (seen->strayReturn)
        TellFault(report,
                  "the plugin forked, and its call returned into the host in process " +
                      std::to_string(seen->stray.process) + " " + PhaseText(seen->stray) +
                      "; that process was ended at once, before it could run the session again",
                  CallDetails(seen->stray, "stray-return"));
    if (!left.empty())
        TellFault(report,
                  "the plugin left " +
                      (left.size() == 1 ? std::string("a process")
                                        : hostside::Plural(left.size(), "process", "processes")) +
                      " running after the session, which plughost killed: " + Joined(left),
                  CallDetails({}, "process-left"));
    bool fault = seen->strayReturn || !left.empty();
    if (fault && end.signal == 0 && end.status != kExitOutput)
        end.status = kExitPlugin;
    return end;
}

} // namespace

WatchEnd TellEnd(Seen *seen, const ChildEnd &child, const std::vector<std::string> &left,
                 const SanitizerReports &reports, const Options &options, std::FILE *report)
{
    WatchEnd end = Judge(seen, child, options.timeoutMs, reports, report);
    end = JudgeSanitizers(*seen, reports, options.strict, end, report);
    end = JudgeLeftovers(seen, left, end, report);
    end.tally = Tally(*seen, options);
    return end;
}

} // namespace plughost
