/*
 * Turns a signal number into its short name by scanning a constant table from the front until a
 * row matches. The table and its row type are private to this file, and the names are string
 * literals, so a caller may keep the returned pointer and must not free it.
 */
#include "signal_name.h"

#include <signal.h>

#include <iterator>

namespace hostside
{

namespace
{

struct SignalEntry {
    int number;
    const char *name;
};

// Linux's signals on x86, in number order.
const SignalEntry kSignals[] = {
    {SIGHUP, "HUP"},   {SIGINT, "INT"},       {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},
    {SIGTRAP, "TRAP"}, {SIGABRT, "ABRT"},     {SIGBUS, "BUS"},   {SIGFPE, "FPE"},
    {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},     {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"},
    {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"},     {SIGTERM, "TERM"}, {SIGSTKFLT, "STKFLT"},
    {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"},     {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},
    {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"},     {SIGURG, "URG"},   {SIGXCPU, "XCPU"},
    {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"},
    {SIGPOLL, "POLL"}, {SIGPWR, "PWR"},       {SIGSYS, "SYS"},
};

} // namespace

const char *SignalAbbrev(int signal)
{
    for (const SignalEntry &entry : kSignals) {
        if (entry.number == signal)
            return entry.name;
    }
    // Reached for 0, for negative numbers and for the real-time signals, which have no row.
    return nullptr;
}

} // namespace hostside
