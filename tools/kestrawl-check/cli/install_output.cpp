// The install's lines, and their JSON.
#include "cli/install_output.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/check_output.h"
#include "json_writer.h"
#include "list/list_rules.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

using hostside::JsonWriter;

const char *ResultName(InstallResult result)
{
    switch (result) {
    case InstallResult::Installed:
        return "installed";
    case InstallResult::Unchanged:
        return "unchanged";
    case InstallResult::Refused:
        return "refused";
    case InstallResult::WouldInstall:
        return "would install";
    case InstallResult::Failed:
        break;
    }
    return "failed";
}

std::string WriteError()
{
    return std::string("cannot write standard output: ") + std::strerror(errno != 0 ? errno : EIO);
}

// Flushes standard output; "" or the failure.
std::string Flushed()
{
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return "";
    return WriteError();
}

void PrintWarnings(const InstallReport &report)
{
    const std::string file = hostside::ShownPath(report.file);
    for (const listcheck::Finding &f : report.warnings)
        std::printf("%s:%" PRId64 ": warning: %s\n", file.c_str(), f.line, f.message.c_str());
    if (report.warningCount > report.warnings.size())
        std::printf("%s: %s; kestrawl-check %s shows them all\n", file.c_str(),
                    hostside::Plural(report.warningCount - report.warnings.size(), "more warning",
                                     "more warnings")
                        .c_str(),
                    file.c_str());
}

void PrintChange(const InstallReport &report)
{
    std::printf("%s: %zu added, %zu removed; %s", hostside::ShownPath(report.dest).c_str(),
                report.added.size(), report.removed.size(),
                hostside::Plural(report.entries, "entry", "entries").c_str());
    if (report.newFile)
        std::printf(" (a new file)\n");
    else if (!report.compared)
        std::printf(" (the file it replaces holds more than %zu MiB, far more than any list, "
                    "and is not compared)\n",
                    listcheck::kMaxListBytes >> 20);
    else
        std::printf(" (was %zu)\n", report.previousEntries);
    for (const std::string &entry : report.added)
        std::printf("  added %s\n", hostside::Quoted(entry).c_str());
    for (const std::string &entry : report.removed)
        std::printf("  removed %s\n", hostside::Quoted(entry).c_str());
}

// The line that tells a done install, or "" when -q or nothing to tell.
std::string Outcome(const InstallReport &report)
{
    const std::string file = hostside::QuotedName(report.file);
    const std::string dest = hostside::QuotedName(report.dest);
    switch (report.result) {
    case InstallResult::Installed:
        return "installed " + file + " as " + dest +
               (report.previous.empty()
                    ? ""
                    : "; the old list is " + hostside::QuotedName(report.previous)) +
               (report.restart ? "; restart the plugin to apply it"
                               : "; the plugin stores the same entries as before, so it needs no "
                                 "restart (the backup stays as it was)");
    case InstallResult::Unchanged:
        return dest + " already holds what " + file + " holds; nothing written";
    case InstallResult::WouldInstall:
        return "dry run: " + file + " would be installed as " + dest + "; nothing written";
    case InstallResult::Refused:
    case InstallResult::Failed:
        break;
    }
    return "";
}

void WriteResult(JsonWriter *json, const InstallReport &report)
{
    json->Key("result");
    json->String(ResultName(report.result));
    json->Key("changed");
    json->Bool(report.changed);
}

// What is known before the change: the lists and what changes between them.
void WriteChange(JsonWriter *json, const InstallReport &report)
{
    json->Key("file");
    json->OutsideText(report.file);
    json->Key("dest");
    json->OutsideText(report.dest);
    WriteTexts(json, "added", report.added);
    WriteTexts(json, "removed", report.removed);
    json->Key("entries");
    json->Number(static_cast<uint64_t>(report.entries));
    json->Key("previousEntries");
    json->Number(static_cast<uint64_t>(report.previousEntries));
    json->Key("newFile");
    json->Bool(report.newFile);
    json->Key("compared");
    json->Bool(report.compared);
    json->Key("warnings");
    json->BeginArray();
    for (const listcheck::Finding &f : report.warnings)
        listcheck::WriteFinding(json, f);
    json->EndArray();
    json->Key("warningCount");
    json->Number(static_cast<uint64_t>(report.warningCount));
}

// How it ended, once it has.
void WriteEnd(JsonWriter *json, const InstallReport &report)
{
    WriteResult(json, report);
    json->Key("restart");
    json->Bool(report.restart);
    if (!report.previous.empty()) {
        json->Key("previous");
        json->OutsideText(report.previous);
    }
    WriteFailure(json, report);
    json->EndObject();
    std::fputc('\n', stdout);
}

// Says where the list stands when standard output fails at the end.
std::string WhereDestStands(const InstallReport &report)
{
    if (report.changed)
        return hostside::QuotedName(report.dest) + " holds the new list";
    return hostside::QuotedName(report.dest) +
           (report.newFile ? " was not created" : " is unchanged");
}

} // namespace

void WriteTexts(JsonWriter *json, const char *key, const std::vector<std::string> &texts)
{
    json->Key(key);
    json->BeginArray();
    for (const std::string &text : texts)
        json->OutsideText(text);
    json->EndArray();
}

void WriteLines(JsonWriter *json, const char *key, const std::vector<listcheck::LineText> &lines)
{
    json->Key(key);
    json->BeginArray();
    for (const listcheck::LineText &line : lines) {
        json->BeginObject();
        json->Key("line");
        json->Number(line.line);
        json->Key("text");
        json->String(line.text);
        json->EndObject();
    }
    json->EndArray();
}

void WriteOutcome(JsonWriter *json, const InstallReport &report)
{
    json->Key("file");
    json->OutsideText(report.file);
    WriteResult(json, report);
}

void WriteFailure(JsonWriter *json, const InstallReport &report)
{
    if (report.error.empty())
        return;
    json->Key("error");
    json->String(report.error);
}

// Closes standard output after the report is printed: the failure line, and
// the status a lost write makes.
listcheck::ExitStatus FinishReport(const InstallReport &report, const std::string &where)
{
    std::string lost = Flushed();
    if (std::fclose(stdout) != 0 && lost.empty())
        lost = WriteError();
    if (!report.error.empty()) {
        std::fprintf(stderr, "kestrawl-check: %s\n", report.error.c_str());
        return StatusOf(report);
    }
    if (lost.empty())
        return StatusOf(report);
    std::fprintf(stderr, "kestrawl-check: %s; %s\n", lost.c_str(), where.c_str());
    return report.changed ? listcheck::kExitChangedButLost : listcheck::kExitCannotCheck;
}

// The change is out, and flushed, before it is made: a standard output that
// fails then stops the install, as it stops its dry run.  JSON gives the
// first half of its object there, and the end once the install has ended.
Preview InstallOutput::MakePreview()
{
    return [this](const InstallReport &report) {
        if (command_.json) {
            json_ = std::make_unique<JsonWriter>(stdout);
            json_->BeginObject();
            WriteChange(json_.get(), report);
            return Flushed();
        }
        PrintWarnings(report);
        if (!command_.quiet)
            PrintChange(report);
        return Flushed();
    };
}

listcheck::ExitStatus InstallOutput::Print(const InstallReport &report)
{
    if (command_.json) {
        if (!json_) {
            json_ = std::make_unique<JsonWriter>(stdout);
            json_->BeginObject();
            WriteChange(json_.get(), report);
        }
        WriteEnd(json_.get(), report);
    } else if (!command_.quiet && report.error.empty() && !Outcome(report).empty()) {
        std::printf("%s\n", Outcome(report).c_str());
    }
    return FinishReport(report, WhereDestStands(report));
}

} // namespace listinstall
