// How the stand-in host keeps a plugin from taking the host down with it:
// the whole session runs in a child process, and the parent tells in one
// line how the child ended when the plugin ended it.
#pragma once

#include <cstdio>
#include <functional>

namespace plughost
{

// Where the host is inside the plugin.
enum class PluginPhase { Outside, Loading, InfoRequest, Init, BanHook, Unloading };

// Marks the session as inside the plugin, in where, until the object goes;
// for the ban hook, number counts the queries put to it, from 1.  In a
// watched session it tells the watching parent, so that a call that does not
// return in time is stopped and an end inside it is named; elsewhere, as in
// the tests' in-process sessions, it does nothing.
class InsidePlugin
{
  public:
    explicit InsidePlugin(PluginPhase where, unsigned long long number = 0);
    ~InsidePlugin();
    InsidePlugin(const InsidePlugin &) = delete;
    InsidePlugin &operator=(const InsidePlugin &) = delete;
};

// Marks the session as back in the host during a call of the plugin's, in
// one of the services, until the object goes: the time it spends there, such
// as in a write to a reader that does not keep up, is the host's and counts
// against no timeout.  Outside a call, and in a session nobody watches, it
// does nothing.
class InHost
{
  public:
    InHost();
    ~InHost();
    InHost(const InHost &) = delete;
    InHost &operator=(const InHost &) = delete;

  private:
    bool paused_;
};

// How a watched session ended, for the host to end the same way.
struct WatchEnd {
    int status = 0; // the exit status, when signal is 0
    int signal = 0; // the signal to end by, if any
};

// Runs session in a child process with an unbuffered standard output, so that
// nothing it printed is lost however it ends, and waits for it.  A session
// that returns gives its status.  Otherwise one "plughost: ..." line on
// report names the end and the phase it came in, and the end is:
//   - the loader's own stop while loading (status 127, its words on the line
//     before), an exit of any kind, or no return from one call within
//     timeoutMs of its own, the time in the host's services not counted (0:
//     no limit; the child is killed): status kExitPlugin;
//   - a signal: that signal, which the host ends by in turn (a crash is told
//     as "the plugin crashed with SIGSEGV in OnInit"; SIGPIPE, a write to a
//     reader that is gone, is told by nobody, as for any program).
WatchEnd RunWatched(long timeoutMs, std::FILE *report, const std::function<int()> &session);

// Ends this process by signal, with its default action and without a core
// dump of its own: the child that crashed has dumped its core already.
[[noreturn]] void EndBySignal(int signal);

} // namespace plughost
