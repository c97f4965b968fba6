// How the stand-in host keeps a plugin from taking the host down with it:
// the whole session runs in a child process, and the parent tells in one
// line how the child ended when the plugin ended it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "watch_channel.h"
#include "watch_verdict.h"

namespace plughost
{

// Marks the session as inside the plugin, in where, until the object goes;
// for the ban hook, number counts the queries put to it, from 1, and reason
// is the reason buffer lent to the call, for a sanitizer's report of it.  In a
// watched session it tells the watching parent, so that a call that does not
// return in time is stopped and an end inside it is named; elsewhere, as in
// the tests' in-process sessions, it does nothing.
class InsidePlugin
{
  public:
    explicit InsidePlugin(PluginPhase where, unsigned long long number = 0, void *reason = nullptr,
                          size_t reasonSize = 0);
    ~InsidePlugin();
    InsidePlugin(const InsidePlugin &) = delete;
    InsidePlugin &operator=(const InsidePlugin &) = delete;
};

// Runs session in a child process with an unbuffered standard output, so that
// nothing it printed is lost however it ends, and waits for it.  What the
// plugin writes to descriptors 1 and 2 itself goes through pipes that this
// process passes on (OutputRelay).  A session
// that returns gives its status.  Otherwise one "plughost: ..." line on
// report names the end and the phase it came in, and the end is:
//   - the loader's own stop while loading (status 127, its words on the line
//     before), an exit of any kind, or no return from one call within
//     timeoutMs of its own, the time in the host's services not counted (0:
//     no limit; the child is killed): status kExitPlugin;
//   - a signal: that signal, which the host ends by in turn (a crash is told
//     as "the plugin crashed with SIGSEGV in OnInit, at buggy.so+0x138c,
//     fault address 0x0", with the service it was inside, if any, and, for
//     a crash outside the plugin's code, the plugin's call that led there;
//     SIGPIPE, a write to a reader that is gone, is told by nobody, as for
//     any program), except in a thread the plugin left running as it was
//     unloaded: status kExitPlugin.
// Then what the plugin left behind is killed and told, and fails a session
// that ran to its end: the processes it left running, and a call that
// returned in a process it forked, which ends at once.  The session's
// process is named after the plugin's file (pluginPath), and its crash lines
// name the plugin's frames in that file.
// For a plugin built with a sanitizer (PreloadSanitizerRuntime), whose
// runtime reports a crash itself, the child keeps the runtime's handlers, the
// crash line has no place, and the child ends by exit(), for the leak check.
// The session, given the host's own streams to plughost's standard output
// and standard error; returns the exit status.
using WatchedSession = std::function<int(std::FILE *out, std::FILE *err)>;

WatchEnd RunWatched(const Options &options, std::FILE *report, const WatchedSession &session);

// "SIGSEGV", or "signal 77" for a number without a name.
std::string SignalName(int signal);

// The sanitizer runtimes among the libraries the plugin at path needs
// ("libasan.so.8"), in the order they must be preloaded; none for a plugin
// built without sanitizers.
std::vector<std::string> SanitizerRuntimes(const std::string &path);

// True when a sanitizer's runtime is part of this process.
bool HasSanitizerRuntime();

// True once PreloadSanitizerRuntime found that the plugin needs a
// sanitizer's runtime.
bool SanitizedPlugin();

// Notes whether the plugin at path needs a sanitizer's runtime and, when
// this process does not have it, runs plughost again with argv and the runtime preloaded, as a
// sanitizer requires, in place of this process; else, or when that cannot be
// done, returns and the session runs as it is.
// A plugin that imports a sanitizer's functions but names no runtime, as
// clang builds one, runs when its runtime was preloaded by hand, and is
// refused otherwise: the line returned says which runtime to preload.
std::string PreloadSanitizerRuntime(const std::string &path, char **argv);

// Ends this process by signal, with its default action and without a core
// dump of its own: the child that crashed has dumped its core already.
[[noreturn]] void EndBySignal(int signal);

} // namespace plughost
