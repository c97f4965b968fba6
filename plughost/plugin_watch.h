// What the stand-in host tells a plugin developer when the plugin dies in its
// hands: a fatal signal or an exit() while the host is inside the plugin gets
// one line naming what happened and where.
#pragma once

namespace plughost
{

// Where the host is inside the plugin.
enum class PluginPhase { Outside, Loading, InfoRequest, Init, BanHook, Unloading };

// Marks the host as inside the plugin, in where, until the object goes; for
// the ban hook, number counts the queries put to it, from 1.
class InsidePlugin
{
  public:
    explicit InsidePlugin(PluginPhase where, unsigned long long number = 0);
    ~InsidePlugin();
    InsidePlugin(const InsidePlugin &) = delete;
    InsidePlugin &operator=(const InsidePlugin &) = delete;
};

// From here on, while inside the plugin: a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) prints "plughost: the plugin crashed with SIGSEGV
// in OnInit" on standard error and ends the process by that same signal; an
// exit(N) prints "plughost: the plugin called exit(N) in OnInit" and ends it
// with kExitPlugin (kExitOutput when standard output had been lost).
// Loading that takes more than 5 seconds of CPU time prints "plughost: the
// plugin was still loading after 5 seconds of CPU time: ..." and ends the
// process with kExitPlugin.  Outside the plugin, both keep their usual effect.  The signals are
// taken on an alternate stack, so that a stack overflow is reported too.
void WatchPlugin();

} // namespace plughost
