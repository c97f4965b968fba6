// The install's and the mend's lines, and their JSON.
#include "cli/install_output.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/json_writer.h"
#include "list/list_rules.h"

namespace listinstall
{
namespace
{

using listcheck::CommandLine;
using listcheck::JsonWriter;
using listcheck::QuotedName;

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
    const std::string file = listcheck::ShownPath(report.file);
    for (const listcheck::Finding &f : report.warnings)
        std::printf("%s:%" PRId64 ": warning: line %" PRId64 " %s\n", file.c_str(), f.line, f.line,
                    f.message.c_str());
    if (report.warningCount > report.warnings.size())
        std::printf("%s: %s; kestrawl-check %s shows them all\n", file.c_str(),
                    listcheck::Plural(report.warningCount - report.warnings.size(), "more warning",
                                      "more warnings")
                        .c_str(),
                    file.c_str());
}

void PrintChange(const InstallReport &report)
{
    std::printf("%s: %zu added, %zu removed; %s", listcheck::ShownPath(report.dest).c_str(),
                report.added.size(), report.removed.size(),
                listcheck::Plural(report.entries, "entry", "entries").c_str());
    if (report.newFile)
        std::printf(" (a new file)\n");
    else
        std::printf(" (was %zu)\n", report.previousEntries);
    for (const std::string &entry : report.added)
        std::printf("  added %s\n", listcheck::Quoted(entry).c_str());
    for (const std::string &entry : report.removed)
        std::printf("  removed %s\n", listcheck::Quoted(entry).c_str());
}

// The line that tells a done install, or "" when -q or nothing to tell.
std::string Outcome(const InstallReport &report)
{
    const std::string file = QuotedName(report.file);
    const std::string dest = QuotedName(report.dest);
    switch (report.result) {
    case InstallResult::Installed:
        return "installed " + file + " as " + dest +
               (report.previous.empty() ? "" : "; the old list is " + QuotedName(report.previous)) +
               "; restart the plugin to apply it";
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

void WriteTexts(JsonWriter *json, const char *key, const std::vector<std::string> &texts)
{
    json->Key(key);
    json->BeginArray();
    for (const std::string &text : texts)
        json->String(hostside::Escaped(text));
    json->EndArray();
}

void WriteLines(JsonWriter *json, const char *key,
                const std::vector<std::pair<int64_t, std::string>> &lines)
{
    json->Key(key);
    json->BeginArray();
    for (const auto &[line, text] : lines) {
        json->BeginObject();
        json->Key("line");
        json->Number(line);
        json->Key("text");
        json->String(text);
        json->EndObject();
    }
    json->EndArray();
}

void WriteOutcome(JsonWriter *json, const InstallReport &report)
{
    json->Key("file");
    json->String(hostside::Escaped(report.file));
    json->Key("result");
    json->String(ResultName(report.result));
    json->Key("changed");
    json->Bool(report.changed);
}

void WriteError(JsonWriter *json, const InstallReport &report)
{
    if (report.error.empty())
        return;
    json->Key("error");
    json->String(report.error);
}

void PrintInstallJson(const InstallReport &report)
{
    JsonWriter json(stdout);
    json.BeginObject();
    WriteOutcome(&json, report);
    json.Key("dest");
    json.String(hostside::Escaped(report.dest));
    WriteTexts(&json, "added", report.added);
    WriteTexts(&json, "removed", report.removed);
    json.Key("entries");
    json.Number(static_cast<uint64_t>(report.entries));
    json.Key("previousEntries");
    json.Number(static_cast<uint64_t>(report.previousEntries));
    json.Key("newFile");
    json.Bool(report.newFile);
    if (!report.previous.empty()) {
        json.Key("previous");
        json.String(hostside::Escaped(report.previous));
    }
    std::vector<std::pair<int64_t, std::string>> warnings;
    for (const listcheck::Finding &f : report.warnings)
        warnings.emplace_back(f.line, f.message);
    WriteLines(&json, "warnings", warnings);
    json.Key("warningCount");
    json.Number(static_cast<uint64_t>(report.warningCount));
    WriteError(&json, report);
    json.EndObject();
    std::fputc('\n', stdout);
}

// Says where the list stands when standard output fails at the end.
std::string WhereDestStands(const InstallReport &report)
{
    if (report.changed)
        return QuotedName(report.dest) + " holds the new list";
    return QuotedName(report.dest) + (report.newFile ? " was not created" : " is unchanged");
}

// Closes standard output after the report is printed: the failure line, and
// the status a lost write makes.
int Finish(const InstallReport &report, const std::string &where)
{
    std::string lost = Flushed();
    if (std::fclose(stdout) != 0 && lost.empty())
        lost = WriteError();
    if (!report.error.empty()) {
        std::fprintf(stderr, "kestrawl-check: %s\n", report.error.c_str());
        return report.status;
    }
    if (lost.empty())
        return report.status;
    std::fprintf(stderr, "kestrawl-check: %s; %s\n", lost.c_str(), where.c_str());
    return report.changed ? kReplacedButFailed : kCannotInstall;
}

std::vector<std::pair<int64_t, std::string>> MendLines(const std::vector<listcheck::Mend> &mends)
{
    std::vector<std::pair<int64_t, std::string>> lines;
    for (const listcheck::Mend &mend : mends)
        lines.emplace_back(mend.line, mend.what);
    return lines;
}

std::vector<std::string> EntryTexts(const std::vector<listcheck::StoredEntry> &entries)
{
    std::vector<std::string> texts;
    for (const listcheck::StoredEntry &entry : entries)
        texts.push_back(entry.text);
    return texts;
}

// --fix, text: the changes on standard error as they are made, then what
// they change of the table, then the mended list.
class TextFix : public FixOutput
{
  public:
    explicit TextFix(const CommandLine &line)
        : shown_(listcheck::ShownPath(line.shownAs)), quiet_(line.quiet)
    {
    }
    listcheck::MendLog Log() override
    {
        return [this](const listcheck::Mend &mend) {
            if (!quiet_)
                listcheck::TellMend(stderr, shown_, mend);
        };
    }
    void Finish(const listcheck::MendedList &mended, const std::string &error) override
    {
        if (!error.empty())
            return;
        for (const listcheck::Mend &change : listcheck::TableChanges(mended)) {
            if (!quiet_)
                listcheck::TellTableChange(stderr, shown_, change);
        }
        std::fwrite(mended.bytes.data(), 1, mended.bytes.size(), stdout);
    }

  private:
    const std::string shown_;
    bool quiet_;
};

// --fix, JSON: the mended list as one escaped string, then the changes.
class JsonFix : public FixOutput
{
  public:
    explicit JsonFix(const CommandLine &line) : json_(stdout)
    {
        json_.BeginObject();
        json_.Key("file");
        json_.String(hostside::Escaped(line.shownAs));
    }
    listcheck::MendLog Log() override
    {
        return [this](const listcheck::Mend &mend) { mends_.push_back(mend); };
    }
    void Finish(const listcheck::MendedList &mended, const std::string &error) override
    {
        json_.Key("list");
        json_.String(hostside::Escaped(mended.bytes));
        WriteLines(&json_, "fixed", MendLines(mends_));
        WriteLines(&json_, "table", MendLines(listcheck::TableChanges(mended)));
        WriteTexts(&json_, "added", EntryTexts(mended.added));
        WriteTexts(&json_, "removed", EntryTexts(mended.removed));
        if (!error.empty()) {
            json_.Key("error");
            json_.String(error);
        }
        json_.EndObject();
        std::fputc('\n', stdout);
    }

  private:
    JsonWriter json_;
    std::vector<listcheck::Mend> mends_;
};

} // namespace

Preview MakePreview(const CommandLine &line)
{
    if (line.json)
        return nullptr;
    const bool quiet = line.quiet;
    return [quiet](const InstallReport &report) {
        PrintWarnings(report);
        if (!quiet)
            PrintChange(report);
        return Flushed();
    };
}

int PrintInstall(const CommandLine &line, const InstallReport &report)
{
    if (line.json)
        PrintInstallJson(report);
    else if (!line.quiet && report.error.empty() && !Outcome(report).empty())
        std::printf("%s\n", Outcome(report).c_str());
    return Finish(report, WhereDestStands(report));
}

int PrintFixInPlace(const CommandLine &line, const InstallReport &report)
{
    if (line.json) {
        JsonWriter json(stdout);
        json.BeginObject();
        WriteOutcome(&json, report);
        WriteTexts(&json, "added", report.added);
        WriteTexts(&json, "removed", report.removed);
        WriteLines(&json, "fixed", MendLines(report.mends));
        WriteLines(&json, "table", MendLines(report.tableChanges));
        WriteError(&json, report);
        json.EndObject();
        std::fputc('\n', stdout);
    } else if (!line.quiet) {
        const std::string shown = listcheck::ShownPath(report.file);
        for (const listcheck::Mend &mend : report.mends)
            listcheck::TellMend(stdout, shown, mend);
        for (const listcheck::Mend &change : report.tableChanges)
            listcheck::TellTableChange(stdout, shown, change);
    }
    return Finish(report, report.changed ? QuotedName(report.file) + " holds the mended list"
                                         : QuotedName(report.file) + " is unchanged");
}

std::unique_ptr<FixOutput> MakeFixOutput(const CommandLine &line)
{
    if (line.json)
        return std::make_unique<JsonFix>(line);
    return std::make_unique<TextFix>(line);
}

} // namespace listinstall
