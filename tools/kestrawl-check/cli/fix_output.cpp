// The mend's lines, and their JSON.
#include "cli/fix_output.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cli/install_output.h"
#include "json_writer.h"
#include "text_escape.h"

namespace listinstall
{
namespace
{

using hostside::JsonWriter;
using listcheck::CommandLine;

// "FILE:LINE: fixed: ..." for a change the mend makes.
void TellMend(std::FILE *out, const std::string &shownPath, const listcheck::LineText &mend)
{
    std::fprintf(out, "%s:%" PRId64 ": fixed: %s\n", shownPath.c_str(), mend.line,
                 mend.text.c_str());
}

// "FILE:LINE: the plugin ..." for what it changes of the table.
void TellTableChange(std::FILE *out, const std::string &shownPath,
                     const listcheck::LineText &change)
{
    std::fprintf(out, "%s:%" PRId64 ": %s\n", shownPath.c_str(), change.line, change.text.c_str());
}

std::vector<std::string> EntryTexts(const std::vector<listcheck::LineText> &entries)
{
    std::vector<std::string> texts;
    for (const listcheck::LineText &entry : entries)
        texts.push_back(entry.text);
    return texts;
}

// --fix, text: the changes on standard error as they are made, then what
// they change of the table, then the mended list.
class TextFix : public FixOutput
{
  public:
    explicit TextFix(const CommandLine &command)
        : shown_(hostside::ShownPath(command.request.shownAs)), quiet_(command.quiet)
    {
    }
    listcheck::MendLog Log() override
    {
        return [this](const listcheck::LineText &mend) {
            if (!quiet_)
                TellMend(stderr, shown_, mend);
        };
    }
    void Finish(const listcheck::MendedList &mended, const std::string &error) override
    {
        if (!error.empty())
            return;
        for (const listcheck::LineText &change : listcheck::TableChanges(mended)) {
            if (!quiet_)
                TellTableChange(stderr, shown_, change);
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
    explicit JsonFix(const CommandLine &command) : json_(stdout)
    {
        json_.BeginObject();
        json_.Key("file");
        json_.OutsideText(command.request.shownAs);
    }
    listcheck::MendLog Log() override
    {
        return [this](const listcheck::LineText &mend) { mends_.push_back(mend); };
    }
    void Finish(const listcheck::MendedList &mended, const std::string &error) override
    {
        json_.Key("list");
        json_.OutsideText(mended.bytes);
        WriteLines(&json_, "fixed", mends_);
        WriteLines(&json_, "table", listcheck::TableChanges(mended));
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
    std::vector<listcheck::LineText> mends_;
};

} // namespace

std::unique_ptr<FixOutput> MakeFixOutput(const CommandLine &command)
{
    if (command.json)
        return std::make_unique<JsonFix>(command);
    return std::make_unique<TextFix>(command);
}

listcheck::ExitStatus PrintFixInPlace(const CommandLine &command, const InstallReport &report)
{
    if (command.json) {
        JsonWriter json(stdout);
        json.BeginObject();
        WriteOutcome(&json, report);
        WriteTexts(&json, "added", report.added);
        WriteTexts(&json, "removed", report.removed);
        WriteLines(&json, "fixed", report.mends);
        WriteLines(&json, "table", report.tableChanges);
        WriteFailure(&json, report);
        json.EndObject();
        std::fputc('\n', stdout);
    } else if (!command.quiet) {
        const std::string shown = hostside::ShownPath(report.file);
        for (const listcheck::LineText &mend : report.mends)
            TellMend(stdout, shown, mend);
        for (const listcheck::LineText &change : report.tableChanges)
            TellTableChange(stdout, shown, change);
    }
    return FinishReport(report, report.changed
                                    ? hostside::QuotedName(report.file) + " holds the mended list"
                                    : hostside::QuotedName(report.file) + " is unchanged");
}

} // namespace listinstall
