// A check's output, as text or as JSON.
#include "cli/check_output.h"
#include "cli/exit_status.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "json_writer.h"
#include "text_escape.h"

namespace listcheck
{
namespace
{

using hostside::JsonWriter;

// An error outranks the findings: a read that failed after 3 warnings gives kExitCannotCheck, not
// kExitWarnings. Notes alone leave the status at kExitClean.
ExitStatus Status(const ListSummary &summary, const std::string &error)
{
    if (!error.empty())
        return kExitCannotCheck;
    return summary.warnings == 0 ? kExitClean : kExitWarnings;
}

// Prints each line and each finding as the checker reads the file.  The
// unread lines at the end are shown as one range.
class TextOutput : public CheckOutput
{
  public:
    // Keeps a reference to command, not a copy, so the command line must outlive this object. The
    // escaped form of the path is made once here and starts each finding's line.
    TextOutput(const CommandLine &command, std::FILE *out)
        : out_(out), command_(command), path_(hostside::ShownPath(command.request.shownAs)),
          quiet_(command.quiet)
    {
        if (!quiet_)
            std::fprintf(out_, "%s: what the plugin loads\n", path_.c_str());
    }

    void OnLine(const LineVerdict &line, const DeliveredLine & /*delivered*/) override
    {
        if (quiet_)
            return;
        switch (line.kind) {
        case LineKind::Entry:
            std::fprintf(out_, "  line %" PRId64 ": entry %s%s\n", line.number,
                         hostside::Quoted(line.entry).c_str(),
                         line.cut ? " (cut at 63 characters)" : "");
            break;
        case LineKind::Blank:
            std::fprintf(out_, "  line %" PRId64 ": skipped, blank\n", line.number);
            break;
        case LineKind::Comment:
            std::fprintf(out_, "  line %" PRId64 ": skipped, comment\n", line.number);
            break;
        case LineKind::Unread:
            // 0 means that no range is open, which works as long as lines are numbered from 1.
            if (unreadFrom_ == 0)
                unreadFrom_ = line.number;
            unreadTo_ = line.number;
            break;
        }
    }

    void OnFinding(const Finding &f) override
    {
        bool warning = f.severity == Severity::Warning;
        if (quiet_ && !warning)
            return;
        // The pending range goes out first, so that the output keeps the order in which things
        // were read. Unread lines after this finding start a new range.
        FlushUnread();
        std::fprintf(out_, "%s:%" PRId64 ": %s: %s\n", path_.c_str(), f.line,
                     warning ? "warning" : "note", f.message.c_str());
    }

    ExitStatus Finish(const ListSummary &summary, const std::string &error) override
    {
        // No finding may have followed the last unread lines, so their range can still be pending.
        // It is printed before the error test, so a failed read shows it too.
        FlushUnread();
        // After a failed read neither counts nor verdicts are printed. The error's text is not
        // printed here either; only the status carries the failure.
        if (!error.empty())
            return kExitCannotCheck;
        if (!quiet_)
            std::fprintf(out_, "%s, %" PRIu64 " skipped, %" PRIu64 " unread; %s, %s\n",
                         hostside::Plural(summary.entries.size(), "entry", "entries").c_str(),
                         summary.skipped, summary.unread,
                         hostside::Plural(summary.warnings, "warning", "warnings").c_str(),
                         hostside::Plural(summary.notes, "note", "notes").c_str());
        // The verdicts are printed under quiet too, and a refused ID does not change the exit
        // status, which depends on the warnings alone.
        for (const std::string &id : command_.ids) {
            int64_t found = FindRefusingLine(summary, id);
            if (found != 0)
                std::fprintf(out_, "refused %s by line %" PRId64 "\n", hostside::Quoted(id).c_str(),
                             found);
            else
                std::fprintf(out_, "allowed %s\n", hostside::Quoted(id).c_str());
        }
        return Status(summary, error);
    }

  private:
    void FlushUnread()
    {
        if (unreadFrom_ == 0)
            return;
        if (unreadFrom_ == unreadTo_)
            std::fprintf(out_, "  line %" PRId64 ": never read, the table is full\n", unreadFrom_);
        else
            std::fprintf(out_,
                         "  lines %" PRId64 " to %" PRId64 ": never read, the table is full\n",
                         unreadFrom_, unreadTo_);
        // Closes the range, so that a second flush prints nothing. unreadTo_ may stay stale, since
        // the next unread line sets it.
        unreadFrom_ = 0;
    }

    std::FILE *out_;
    const CommandLine &command_;
    const std::string path_;
    bool quiet_;
    int64_t unreadFrom_ = 0;
    int64_t unreadTo_ = 0;
};

// The JSON object: warnings go out as they are found, notes to a file of
// their own until the end, so that a list of any length takes bounded
// memory.  The entries the plugin stores are at most a table's worth.
// Without that file the object is still written, with the error, and no
// notes.
class JsonOutput : public CheckOutput
{
  public:
    // Takes over notes, which may be null; noNotes then says why. command is kept by reference and
    // must outlive this object.
    JsonOutput(const CommandLine &command, std::FILE *out, std::FILE *notes, std::string noNotes)
        : out_(out), command_(command), json_(out), notesFile_(notes), notes_(notes),
          noNotes_(std::move(noNotes))
    {
        json_.BeginObject();
        json_.Key("file");
        json_.OutsideText(command.request.shownAs);
        // This array stays open after the constructor, so that each warning can go straight to
        // out; Finish() closes it. Nothing else may be written to json_ in between.
        json_.Key("warnings");
        json_.BeginArray();
        if (notesFile_ != nullptr)
            notes_.BeginArray();
    }
    // Closing a file made by tmpfile() also deletes it. Copying is ruled out below because two
    // objects would close the same stream.
    ~JsonOutput() override
    {
        if (notesFile_ != nullptr)
            std::fclose(notesFile_);
    }
    JsonOutput(const JsonOutput &) = delete;
    JsonOutput &operator=(const JsonOutput &) = delete;

    void OnFinding(const Finding &f) override
    {
        if (f.severity == Severity::Warning)
            WriteFinding(&json_, f);
        else if (notesFile_ != nullptr)
            WriteFinding(&notes_, f);
    }

    ExitStatus Finish(const ListSummary &summary, const std::string &error) override
    {
        json_.EndArray();
        json_.Key("notes");
        if (notesFile_ != nullptr) {
            // The notes' array must be complete before the copy, because it becomes the whole
            // value of the "notes" key.
            notes_.EndArray();
            json_.Copy(notesFile_);
        } else {
            // The key already written needs a value, so without a file it gets an empty array, and
            // "error" tells why.
            json_.BeginArray();
            json_.EndArray();
        }
        // Asked only after the copy, so that an error mark the stream bears by then is counted,
        // not just one from the time of writing.
        const std::string lost = NotesLost();
        WriteSummary(summary);
        WriteIds(summary);
        if (!error.empty() || !lost.empty()) {
            json_.Key("error");
            // The object has room for one error, and a failed read goes before lost notes.
            json_.String(error.empty() ? lost : error);
        }
        json_.EndObject();
        std::fputc('\n', out_);
        if (!lost.empty() && error.empty())
            std::fprintf(stderr, "kestrawl-check: %s\n", lost.c_str());
        // Lost notes fail the check even when the list was read whole: with 0 warnings and no
        // temporary file, the object is complete but the status is kExitCannotCheck.
        return lost.empty() ? Status(summary, error) : kExitCannotCheck;
    }

  private:
    std::string NotesLost() const
    {
        if (notesFile_ == nullptr)
            return noNotes_;
        if (std::ferror(notesFile_) == 0)
            return "";
        // The stream's mark says that something failed, not what. EIO stands in when errno is 0,
        // so that the text still names an error.
        return std::string("cannot keep the notes in a temporary file: ") +
               std::strerror(errno != 0 ? errno : EIO);
    }

    void WriteSummary(const ListSummary &summary)
    {
        json_.Key("listed");
        json_.BeginArray();
        for (const LineText &entry : summary.entries) {
            json_.BeginObject();
            json_.Key("line");
            json_.Number(entry.line);
            json_.Key("entry");
            json_.OutsideText(entry.text);
            json_.EndObject();
        }
        json_.EndArray();
        json_.Key("entries");
        json_.Number(static_cast<uint64_t>(summary.entries.size()));
        json_.Key("skipped");
        json_.Number(summary.skipped);
        json_.Key("unread");
        json_.Number(summary.unread);
    }

    void WriteIds(const ListSummary &summary)
    {
        json_.Key("ids");
        json_.BeginArray();
        for (const std::string &id : command_.ids) {
            const int64_t found = FindRefusingLine(summary, id);
            json_.BeginObject();
            json_.Key("id");
            json_.OutsideText(id);
            json_.Key("verdict");
            json_.String(found != 0 ? "refused" : "allowed");
            // FindRefusingLine() gives 0 when no line refuses the ID, so an allowed ID gets no
            // "line" member.
            if (found != 0) {
                json_.Key("line");
                json_.Number(found);
            }
            json_.EndObject();
        }
        json_.EndArray();
    }

    std::FILE *out_;
    const CommandLine &command_;
    JsonWriter json_;
    std::FILE *notesFile_;
    JsonWriter notes_;
    const std::string noNotes_; // why there is no file for the notes
};

} // namespace

// One {"line": N, "code": CODE, "text": TEXT} of a finding.
void WriteFinding(JsonWriter *json, const Finding &f)
{
    // The severity is not written; in JsonOutput the array that holds the object, warnings or
    // notes, tells it.
    json->BeginObject();
    json->Key("line");
    json->Number(f.line);
    json->Key("code");
    json->String(InfoOf(f.kind).code);
    json->Key("text");
    json->String(f.message);
    json->EndObject();
}

std::unique_ptr<CheckOutput> MakeCheckOutput(const CommandLine &command, std::FILE *out)
{
    if (!command.json)
        return std::make_unique<TextOutput>(command, out);
    // Made for JSON alone, after the text case has returned. A null result does not stop the
    // check; JsonOutput reports it at the end.
    std::FILE *notes = std::tmpfile();
    // The reason is put into words now, since later calls may change errno before Finish() needs
    // it.
    const std::string noNotes =
        notes != nullptr
            ? ""
            : std::string("cannot make a temporary file for the notes: ") + std::strerror(errno);
    return std::make_unique<JsonOutput>(command, out, notes, noNotes);
}

} // namespace listcheck
