// What an install and a mend print, as text or as one JSON object: the
// command line's account of the report the install returns.
#pragma once

#include <memory>

#include "cli/command_line.h"
#include "cli/json_writer.h"
#include "install/install.h"
#include "list/list_fix.h"

namespace listinstall
{

// What an install prints, as text or as one JSON object.
class InstallOutput
{
  public:
    explicit InstallOutput(const listcheck::CommandLine &line);
    ~InstallOutput();
    InstallOutput(const InstallOutput &) = delete;
    InstallOutput &operator=(const InstallOutput &) = delete;

    // Shows the warnings and the change before the install makes it (in
    // JSON, the object's members that tell them); the install stops when
    // that cannot be written.
    Preview MakePreview();
    // Tells how the install ended and closes standard output; returns the
    // exit status, 3 when the install was made but could not be told.
    int Print(const InstallReport &report);

  private:
    const listcheck::CommandLine &line_;
    std::unique_ptr<listcheck::JsonWriter> json_; // once the object is begun
};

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
