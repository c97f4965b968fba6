// The first thing every program we ship does, before it opens anything.
#pragma once

namespace hostside
{

// A standard descriptor that was closed (">&-", as cron and daemons start
// programs) would be reused by the next open, and a list file or a plugin
// would become standard input or output.  Each one closed is taken by
// /dev/null opened the other way round, so that using it fails with EBADF,
// as using the closed descriptor would, and a lost write is never success.
void HoldClosedStandardDescriptors();

} // namespace hostside
