// kestrawl-check: shows what the plugin will load from a list file, line by
// line, and warns of what it accepts silently but an operator rarely means.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "help.h"
#include "install.h"
#include "list_fix.h"
#include "list_rules.h"

namespace
{

using listcheck::DeliveredLine;
using listcheck::Finding;
using listcheck::LineKind;
using listcheck::LineVerdict;
using listcheck::ListSummary;

constexpr int kExitClean = 0;
constexpr int kExitWarnings = 1;
constexpr int kExitCannotCheck = 2;

const char kUsage[] = "usage: kestrawl-check [-q|--quiet] [--fix [--in-place]] [--] FILE [--id "
                      "TEXT...] (try --help)\n";

struct Options {
    bool quiet = false;
    bool fix = false;
    bool inPlace = false; // with fix: FILE itself is replaced by the mended list
    bool havePath = false;
    std::string path;
    std::vector<std::string> ids;
};

// Takes one argument that is not part of the --id list; false with a reason
// in *error.
bool TakeArgument(const std::string &arg, bool optionsEnded, Options *options, std::string *error)
{
    if (!optionsEnded && (arg == "-q" || arg == "--quiet")) {
        options->quiet = true;
    } else if (!optionsEnded && arg == "--fix") {
        options->fix = true;
    } else if (!optionsEnded && arg == "--in-place") {
        options->inPlace = true;
    } else if (!optionsEnded && !arg.empty() && arg[0] == '-') {
        *error = "unknown option " + listcheck::Quoted(arg) + "\n" + kUsage;
    } else if (options->havePath) {
        *error = "one list file at a time (" + listcheck::Quoted(options->path) + " and " +
                 listcheck::Quoted(arg) + ")";
    } else {
        options->path = arg;
        options->havePath = true;
    }
    return error->empty();
}

// Parses the command line; on a mistake says why in *error.  Options may
// stand anywhere before a "--"; "--id" starts the list of ID texts, which
// runs to the end.
bool ParseOptions(int argc, char **argv, Options *options, std::string *error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--id") {
            options->ids.assign(argv + i + 1, argv + argc);
            if (options->ids.empty()) {
                *error = "--id needs at least one ID text";
                return false;
            }
            break;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!TakeArgument(arg, optionsEnded, options, error))
            return false;
    }
    if (!options->havePath)
        *error = std::string("no list file given\n") + kUsage;
    else if (options->fix && !options->ids.empty())
        *error = "--fix writes the mended list; check IDs against it in a second run";
    else if (options->inPlace && !options->fix)
        *error = "--in-place goes with --fix";
    return error->empty();
}

// Prints each line and each finding as the checker reads the file.  The
// unread lines at the end are shown as one range.
class Printer : public listcheck::ListObserver
{
  public:
    // The file's name starts each line as it is, for editors, unless it
    // holds bytes that could break a line.
    Printer(const std::string &path, bool quiet) : path_(listcheck::ShownPath(path)), quiet_(quiet)
    {
    }

    void OnLine(const LineVerdict &line, const DeliveredLine & /*delivered*/) override
    {
        if (quiet_)
            return;
        switch (line.kind) {
        case LineKind::Entry:
            std::printf("  line %" PRId64 ": entry %s%s\n", line.number,
                        listcheck::Quoted(line.entry).c_str(),
                        line.cut ? " (cut at 63 characters)" : "");
            break;
        case LineKind::Blank:
            std::printf("  line %" PRId64 ": skipped, blank\n", line.number);
            break;
        case LineKind::Comment:
            std::printf("  line %" PRId64 ": skipped, comment\n", line.number);
            break;
        case LineKind::Unread:
            if (unreadFrom_ == 0)
                unreadFrom_ = line.number;
            unreadTo_ = line.number;
            break;
        }
    }

    void OnFinding(const Finding &f) override
    {
        bool warning = f.severity == listcheck::Severity::Warning;
        if (quiet_ && !warning)
            return;
        FlushUnread();
        std::printf("%s:%" PRId64 ": %s: line %" PRId64 " %s\n", path_.c_str(), f.line,
                    warning ? "warning" : "note", f.line, f.message.c_str());
    }

    void FlushUnread()
    {
        if (unreadFrom_ == 0)
            return;
        if (unreadFrom_ == unreadTo_)
            std::printf("  line %" PRId64 ": never read, the table is full\n", unreadFrom_);
        else
            std::printf("  lines %" PRId64 " to %" PRId64 ": never read, the table is full\n",
                        unreadFrom_, unreadTo_);
        unreadFrom_ = 0;
    }

  private:
    const std::string path_;
    bool quiet_;
    int64_t unreadFrom_ = 0;
    int64_t unreadTo_ = 0;
};

void PrintIdVerdicts(const ListSummary &summary, const std::vector<std::string> &ids)
{
    for (const std::string &id : ids) {
        int64_t line = listcheck::FindRefusingLine(summary, id);
        if (line != 0)
            std::printf("refused %s by line %" PRId64 "\n", listcheck::Quoted(id).c_str(), line);
        else
            std::printf("allowed %s\n", listcheck::Quoted(id).c_str());
    }
}

int Check(const Options &options)
{
    std::string error;
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(options.path, plughost::SystemFileOps(), &error);
    if (!file) {
        std::fprintf(stderr, "kestrawl-check: cannot open %s: %s\n",
                     listcheck::Quoted(options.path).c_str(), error.c_str());
        return kExitCannotCheck;
    }
    if (!options.quiet)
        std::printf("%s: what the plugin loads\n", listcheck::ShownPath(options.path).c_str());
    Printer printer(options.path, options.quiet);
    ListSummary summary;
    if (!listcheck::CheckList(*file, options.path, &printer, &summary, &error)) {
        std::fflush(stdout);
        std::fprintf(stderr, "kestrawl-check: %s\n", error.c_str());
        return kExitCannotCheck;
    }
    printer.FlushUnread();
    if (!options.quiet)
        std::printf("%s, %" PRIu64 " skipped, %" PRIu64 " unread; %s, %s\n",
                    listcheck::Plural(summary.entries.size(), "entry", "entries").c_str(),
                    summary.skipped, summary.unread,
                    listcheck::Plural(summary.warnings, "warning", "warnings").c_str(),
                    listcheck::Plural(summary.notes, "note", "notes").c_str());
    PrintIdVerdicts(summary, options.ids);
    return summary.warnings == 0 ? kExitClean : kExitWarnings;
}

// Why the mended list must not go to standard output, or "" when it may:
// when standard output is the list file itself, the shell has emptied it
// for ">" before the checker could read it, and ">>" would feed the list
// its own mended copy without end.
std::string OutputIsInput(const std::string &path)
{
    struct stat input;
    struct stat output;
    if (stat(path.c_str(), &input) != 0 || fstat(STDOUT_FILENO, &output) != 0 ||
        input.st_dev != output.st_dev || input.st_ino != output.st_ino)
        return "";
    const std::string shown = listcheck::Quoted(path);
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags != -1 && (flags & O_APPEND) != 0)
        return "standard output is " + shown +
               " itself, opened to append, so the mended list would grow it without end; "
               "nothing was written; send the mended list to another file";
    if (output.st_size == 0)
        return "standard output is " + shown +
               " itself, which the shell emptied before the checker could read it; nothing "
               "was written; look for a copy in " +
               listcheck::Quoted(path + ".previous") +
               " or in version control, and send the mended list to another file";
    return "standard output is " + shown +
           " itself, so the mended list would overwrite the list as it is read; nothing was "
           "written; send the mended list to another file";
}

int Fix(const Options &options)
{
    if (options.inPlace)
        return listinstall::FixInPlace(options.path, listinstall::SystemInstallOps(), stderr);
    std::string refusal = OutputIsInput(options.path);
    if (!refusal.empty()) {
        std::fprintf(stderr, "kestrawl-check: %s\n", refusal.c_str());
        return kExitCannotCheck;
    }
    std::string bytes;
    std::string error;
    listcheck::MendedList mended;
    const std::string shown = listcheck::ShownPath(options.path);
    auto tell = [&shown](const listcheck::Mend &mend) { listcheck::TellMend(stderr, shown, mend); };
    if (!listcheck::ReadListFile(options.path, &bytes, &error) ||
        !listcheck::MendList(bytes, tell, &mended, &error)) {
        std::fprintf(stderr, "kestrawl-check: %s\n", error.c_str());
        return kExitCannotCheck;
    }
    listcheck::TellTableChanges(stderr, shown, mended);
    // A failed write is told once, when standard output is closed.
    std::fwrite(mended.bytes.data(), 1, mended.bytes.size(), stdout);
    return kExitClean;
}

// A lost write is never success: the status becomes 2 when standard output
// cannot be written or closed.
int FinishOutput(int status)
{
    int error = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        error = errno != 0 ? errno : EIO;
    if (std::fclose(stdout) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error == 0)
        return status;
    std::fprintf(stderr, "kestrawl-check: cannot write standard output: %s\n",
                 std::strerror(error));
    return kExitCannotCheck;
}

} // namespace

int main(int argc, char **argv)
{
    if (listcheck::AnswerHelpOrVersion(argc, argv, stdout))
        return FinishOutput(kExitClean);
    if (listinstall::WantsInstall(argc, argv))
        return listinstall::InstallMain(argc, argv);

    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kestrawl-check: %s%s", error.c_str(),
                     error.back() == '\n' ? "" : "\n");
        return kExitCannotCheck;
    }
    return FinishOutput(options.fix ? Fix(options) : Check(options));
}
