// Where a crash came, found in the signal handler from the signal's context,
// /proc/self/maps and the stack: the instruction and the file it lies in,
// the fault address, a stack overflow, and, for a crash inside the C library
// or a service of the host's, the plugin's own call that led there.
#pragma once

#include <signal.h>

#include "watch_channel.h"

namespace plughost
{

// Remembers the plugin's file, whose frames a crash elsewhere is told by;
// before the session starts, outside any signal handler.
void NotePluginFile(const char *path);

// Fills *place for the crash signal described by info and context.  Only
// system calls and code of its own: the handler may run with any lock of
// the C library's or the loader's held.
void FindCrashPlace(int signal, const siginfo_t *info, void *context, CrashPlace *place);

} // namespace plughost
