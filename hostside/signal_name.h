// The short name of a signal, as the programs print it.
#pragma once

namespace hostside
{

// "SEGV" for SIGSEGV, and so on; nullptr for a number that is no signal of
// this system.  Our own table, not sigabbrev_np: that came with glibc 2.32,
// and the stand-in host runs on older C libraries.
const char *SignalAbbrev(int signal);

} // namespace hostside
