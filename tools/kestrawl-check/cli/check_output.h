// What a check prints: each line and finding as the list is read, then the
// summary and the --id verdicts, as text or as one JSON object.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "json_writer.h"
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

// The output that command asks for, written to out.  JSON's object is
// written whatever fails: a failure of its own set-up is its error, at the
// end.
std::unique_ptr<CheckOutput> MakeCheckOutput(const CommandLine &command, std::FILE *out);

// One {"line": N, "code": CODE, "text": TEXT} of a finding, as every mode's
// JSON writes it: its members, and the object written.
std::vector<hostside::JsonField> FindingFields(const Finding &f);
void WriteFinding(hostside::JsonWriter *json, const Finding &f);

} // namespace listcheck
