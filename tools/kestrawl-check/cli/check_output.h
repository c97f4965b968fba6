// What a check prints: each line and finding as the list is read, then the
// summary and the --id verdicts, as text or as one JSON object.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "list/list_rules.h"

namespace listcheck
{

class CheckOutput : public ListObserver
{
  public:
    // Ends the output once the list is read, or its read failed with error
    // (not empty); returns the exit status.
    virtual int Finish(const ListSummary &summary, const std::string &error) = 0;
};

// The output that line asks for, written to out; nullptr with why in *error
// when it cannot be set up.
std::unique_ptr<CheckOutput> MakeCheckOutput(const CommandLine &line, std::FILE *out,
                                             std::string *error);

} // namespace listcheck
