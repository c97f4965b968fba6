// What an install and a mend print, as text or as one JSON object: the
// command line's account of the report the install returns.
#pragma once

#include <memory>

#include "cli/command_line.h"
#include "install/install.h"
#include "list/list_fix.h"

namespace listinstall
{

// In text, shows the warnings and the change before the install makes it;
// JSON waits for the end.
Preview MakePreview(const listcheck::CommandLine &line);

// Tells how the install ended and closes standard output; returns the exit
// status, 3 when the install was made but could not be told.
int PrintInstall(const listcheck::CommandLine &line, const InstallReport &report);

// The same for --fix --in-place.
int PrintFixInPlace(const listcheck::CommandLine &line, const InstallReport &report);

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

std::unique_ptr<FixOutput> MakeFixOutput(const listcheck::CommandLine &line);

} // namespace listinstall
