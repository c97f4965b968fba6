// What an install prints, as text or as one JSON object: the command line's
// account of the report the install returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "install/install.h"
#include "json_writer.h"
#include "list/list_rules.h"

namespace listinstall
{

// What an install prints, as text or as one JSON object.
class InstallOutput
{
  public:
    explicit InstallOutput(const listcheck::CommandLine &command) : command_(command) {}
    InstallOutput(const InstallOutput &) = delete;
    InstallOutput &operator=(const InstallOutput &) = delete;

    // Shows the warnings and the change before the install makes it (in
    // JSON, the object's members that tell them); the install stops when
    // that cannot be written.
    Preview MakePreview();
    // Tells how the install ended and closes standard output; returns the
    // exit status, 3 when the install was made but could not be told.
    listcheck::ExitStatus Print(const InstallReport &report);

  private:
    const listcheck::CommandLine &command_;
    std::unique_ptr<hostside::JsonWriter> json_; // once the object is begun
};

// The parts of a report that the install's output and the mend's share.
void WriteTexts(hostside::JsonWriter *json, const char *key, const std::vector<std::string> &texts);
void WriteLines(hostside::JsonWriter *json, const char *key,
                const std::vector<listcheck::LineText> &lines);
// "file", "result" and "changed".
void WriteOutcome(hostside::JsonWriter *json, const InstallReport &report);
// "error", when something failed.
void WriteFailure(hostside::JsonWriter *json, const InstallReport &report);
// Closes standard output once the report is printed, and tells the failure:
// the one of the report, or a lost write, told with where, which says where
// the file stands.  Returns the exit status, 3 when the change was made but
// could not be told.
listcheck::ExitStatus FinishReport(const InstallReport &report, const std::string &where);

} // namespace listinstall
