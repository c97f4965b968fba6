// What a mend prints, as text or as one JSON object: --fix to standard
// output, and the account of --fix --in-place's report.
#pragma once

#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "install/install.h"
#include "list/list_fix.h"

namespace listinstall
{

// --fix to standard output: the mended list, and each change it makes told
// on standard error, or both inside one JSON object.
class FixOutput
{
  public:
    virtual ~FixOutput() = default;
    virtual listcheck::MendLog Log() = 0;
    // Ends the output once the mend has ended, with error when it failed.
    virtual void Finish(const listcheck::MendedList &mended, const std::string &error) = 0;
};

std::unique_ptr<FixOutput> MakeFixOutput(const listcheck::CommandLine &command);

// Tells how --fix --in-place ended and closes standard output; returns the
// exit status, 3 when FILE was mended but that could not be told.
listcheck::ExitStatus PrintFixInPlace(const listcheck::CommandLine &command,
                                      const InstallReport &report);

} // namespace listinstall
