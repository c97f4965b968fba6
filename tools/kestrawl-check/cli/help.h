// kestrawl-check's --help.
#pragma once

namespace listcheck
{

// The whole --help text: every way to run the checker, every option and the
// exit statuses.  man/kestrawl-check.1 says the same at length.
const char *HelpText();

} // namespace listcheck
