// kestrawl-check's --help and --version.
#pragma once

#include <cstdio>

namespace listcheck
{

// The whole --help text: every way to run the checker, every option and the
// exit statuses.  man/kestrawl-check.1 says the same at length.
const char *HelpText();

// Prints the help or the version to out when argv asks for one (-h, --help
// or --version before any "--" or "--id"), whatever else the line holds,
// since asking is never a mistake; false when it asks for neither.
bool AnswerHelpOrVersion(int argc, char **argv, std::FILE *out);

} // namespace listcheck
