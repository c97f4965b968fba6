// kestrawl-check's --help.
#pragma once

#include <string>

namespace listcheck
{

// The whole --help text: every way to run the checker, every option, every
// kind of finding with its code, and the exit statuses.
// man/kestrawl-check.1 says the same at length.
std::string HelpText();

} // namespace listcheck
