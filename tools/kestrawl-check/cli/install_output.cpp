// The install's lines, and their JSON.
#include "cli/install_output.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "cli/check_output.h"
#include "json_writer.h"
#include "list/list_rules.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

using hostside::JsonField;
using hostside::JsonText;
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

// "result" and "changed".
void AddResult(std::vector<JsonField> *fields, const InstallReport &report)
{
    fields->emplace_back("result", JsonText::Plain, ResultName(report.result));
    fields->emplace_back("changed", report.changed);
}

// What is known before the change: the lists and what changes between them.
std::vector<JsonField> ChangeFields(const InstallReport &report)
{
    std::vector<std::vector<JsonField>> warnings;
    for (const listcheck::Finding &f : report.warnings)
        warnings.push_back(listcheck::FindingFields(f));
    std::vector<JsonField> fields = {
        {"file", JsonText::Outside, report.file},
        {"dest", JsonText::Outside, report.dest},
        {"added", report.added},
        {"removed", report.removed},
        {"entries", static_cast<uint64_t>(report.entries)},
        {"previousEntries", static_cast<uint64_t>(report.previousEntries)},
        {"newFile", report.newFile},
        {"compared", report.compared}};
    if (report.maxRemoved) {
        fields.emplace_back("maxRemoved", *report.maxRemoved);
        fields.emplace_back("overMaxRemoved", report.overMaxRemoved);
    }
    fields.emplace_back("warnings", std::move(warnings));
    fields.emplace_back("warningCount", static_cast<uint64_t>(report.warningCount));
    return fields;
}

// How it ended, once it has.
std::vector<JsonField> EndFields(const InstallReport &report)
{
    std::vector<JsonField> fields;
    AddResult(&fields, report);
    fields.emplace_back("restart", report.restart);
    if (!report.previous.empty())
        fields.emplace_back("previous", JsonText::Outside, report.previous);
    AddFailure(&fields, report);
    return fields;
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

JsonField LinesField(const char *key, const std::vector<listcheck::LineText> &lines)
{
    std::vector<std::vector<JsonField>> objects;
    for (const listcheck::LineText &line : lines)
        objects.push_back({{"line", line.line}, {"text", JsonText::Plain, line.text}});
    return {key, objects};
}

void WriteTexts(JsonWriter *json, const char *key, const std::vector<std::string> &texts)
{
    json->Members({{key, texts}});
}

void WriteLines(JsonWriter *json, const char *key, const std::vector<listcheck::LineText> &lines)
{
    json->Members({LinesField(key, lines)});
}

std::vector<JsonField> OutcomeFields(const InstallReport &report)
{
    std::vector<JsonField> fields = {{"file", JsonText::Outside, report.file}};
    AddResult(&fields, report);
    return fields;
}

void AddFailure(std::vector<JsonField> *fields, const InstallReport &report)
{
    if (!report.error.empty())
        fields->emplace_back("error", JsonText::Plain, report.error);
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

void InstallOutput::BeginJson(const InstallReport &report)
{
    const std::vector<JsonField> change = ChangeFields(report);
    json_ = std::make_unique<JsonWriter>(stdout);
    json_->BeginObject();
    json_->Members(change);
}

// An install that ends before its preview begins the object here.
void InstallOutput::EndJson(const InstallReport &report)
{
    const std::vector<JsonField> end = EndFields(report);
    if (!json_)
        BeginJson(report);
    json_->Members(end);
    json_->EndObject();
    std::fputc('\n', stdout);
}

// The change is out, and flushed, before it is made: a standard output that
// fails then stops the install, as it stops its dry run.  JSON gives the
// first half of its object there, and the end once the install has ended.
Preview InstallOutput::MakePreview()
{
    return [this](const InstallReport &report) {
        if (command_.json) {
            BeginJson(report);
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
        EndJson(report);
    } else if (!command_.quiet && report.error.empty()) {
        const std::string outcome = Outcome(report);
        if (!outcome.empty())
            std::printf("%s\n", outcome.c_str());
    }
    return FinishReport(report, WhereDestStands(report));
}

} // namespace listinstall
