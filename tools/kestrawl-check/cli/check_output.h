// What a check prints: each line and finding as the list is read, then the
// summary and the --id verdicts, as text or as one JSON object.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "list/list_rules.h"

namespace listcheck
{

class CheckOutput : public ListObserver
{
  public:
    // Ends the output once the list is read, or its read failed with error
    // (not empty); returns the exit status.
    virtual ExitStatus Finish(const ListSummary &summary, const std::string &error) = 0;
};

// The output that command asks for, written to out; nullptr with why in *error
// when it cannot be set up.
std::unique_ptr<CheckOutput> MakeCheckOutput(const CommandLine &command, std::FILE *out,
                                             std::string *error);

} // namespace listcheck
