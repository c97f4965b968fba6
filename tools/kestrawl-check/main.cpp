// kestrawl-check: shows what the plugin will load from a list file, line by
// line, and warns of what it accepts silently but an operator rarely means;
// mends a list, and puts a checked list in place of a live one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/check_output.h"
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/fix_output.h"
#include "cli/help.h"
#include "cli/install_output.h"
#include "install/install.h"
#include "install/list_file.h"
#include "list/list_fix.h"
#include "list/list_rules.h"
#include "std_fds.h"
#include "text_escape.h"
#include "version.h"

namespace
{

using listcheck::CommandLine;
using listcheck::kExitCannotCheck;
using listcheck::kExitClean;

void Fail(const std::string &line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kestrawl-check: %s\n", line.c_str());
}

// The list to check: the file, or standard input as it comes.
std::unique_ptr<hostside::InputFile> OpenList(const std::string &path, std::string *error)
{
    if (path != listcheck::kStandardInput) {
        std::unique_ptr<hostside::InputFile> file =
            hostside::OpenInputFile(path, hostside::SystemFileOps(), error);
        if (!file)
            *error = "cannot open " + hostside::QuotedName(path) + ": " + *error;
        return file;
    }
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot read standard input: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<hostside::InputFile>(fd, hostside::SystemFileOps());
}

// A list that cannot be opened still gets its JSON object, with the error.
int Check(const CommandLine &command)
{
    std::string error;
    const listinstall::InstallRequest &list = command.request;
    std::unique_ptr<hostside::InputFile> file = OpenList(list.file, &error);
    if (!file && !command.json) {
        Fail(error);
        return kExitCannotCheck;
    }
    std::unique_ptr<listcheck::CheckOutput> out = listcheck::MakeCheckOutput(command, stdout);
    listcheck::ListSummary summary;
    const bool read = file && listinstall::CheckList(*file, list.shownAs, out.get(), &summary,
                                                     &error, list.rules);
    const int status = out->Finish(summary, read ? "" : error);
    if (!read)
        Fail(error);
    return status;
}

// Why the mended list must not go to standard output, or "" when it may:
// when standard output is the list file itself, the shell has emptied it
// for ">" before the checker could read it, and ">>" would feed the list
// its own mended copy without end.  Standard input as FILE is the file the
// shell opened for "<".
std::string OutputIsInput(const CommandLine &command)
{
    const std::string &path = command.request.file;
    const bool standardInput = path == listcheck::kStandardInput;
    struct stat input;
    struct stat output;
    if ((standardInput ? fstat(STDIN_FILENO, &input) : stat(path.c_str(), &input)) != 0 ||
        fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(input.st_mode) ||
        input.st_dev != output.st_dev || input.st_ino != output.st_ino)
        return "";
    const std::string shown = hostside::QuotedName(command.request.shownAs);
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags != -1 && (flags & O_APPEND) != 0)
        return "standard output is " + shown +
               " itself, opened to append, so the mended list would grow it without end; "
               "nothing was written; send the mended list to another file";
    if (output.st_size == 0)
        return "standard output is " + shown +
               " itself, which the shell emptied before the checker could read it; nothing "
               "was written; look for a copy in " +
               (standardInput ? "" : hostside::QuotedName(path + ".previous") + " or in ") +
               "version control, and send the mended list to another file";
    return "standard output is " + shown +
           " itself, so the mended list would overwrite the list as it is read; nothing was "
           "written; send the mended list to another file";
}

// Mends FILE itself, and closes standard output.
int FixInPlace(const CommandLine &command)
{
    const listinstall::InstallReport report =
        listinstall::FixInPlace(command.request, listinstall::SystemInstallOps());
    return listinstall::PrintFixInPlace(command, report);
}

int Fix(const CommandLine &command)
{
    std::string refusal = OutputIsInput(command);
    if (!refusal.empty()) {
        Fail(refusal);
        return kExitCannotCheck;
    }
    std::unique_ptr<listinstall::FixOutput> out = listinstall::MakeFixOutput(command);
    std::string error;
    std::string bytes;
    listcheck::MendedList mended;
    std::unique_ptr<hostside::InputFile> file = OpenList(command.request.file, &error);
    const bool ok = file && listinstall::ReadList(*file, command.request.shownAs, &bytes, &error) &&
                    listcheck::MendList(bytes, out->Log(), &mended, &error, command.request.rules);
    if (!ok)
        Fail(error);
    // A failed write is told once, when standard output is closed.
    out->Finish(mended, ok ? "" : error);
    return ok ? kExitClean : kExitCannotCheck;
}

int Install(const CommandLine &command)
{
    // The output goes on after the install: a reader gone is an error there too.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    listinstall::InstallOutput out(command);
    const listinstall::InstallReport report =
        listinstall::Install(command.request, listinstall::SystemInstallOps(), out.MakePreview());
    return out.Print(report);
}

// A lost write is never success: the status becomes 2 when standard output
// cannot be written or closed, or 3 when the change it tells was made.
int FinishOutput(int status, int lostStatus = kExitCannotCheck)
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
    return lostStatus;
}

int Run(const CommandLine &command)
{
    switch (command.mode) {
    case listcheck::Mode::Help:
        std::fputs(listcheck::HelpText().c_str(), stdout);
        return FinishOutput(kExitClean);
    case listcheck::Mode::Version:
        std::fputs(release::VersionText("kestrawl-check").c_str(), stdout);
        return FinishOutput(kExitClean);
    case listcheck::Mode::Check:
        return FinishOutput(Check(command));
    case listcheck::Mode::Fix:
        return command.inPlace ? FixInPlace(command) : FinishOutput(Fix(command));
    case listcheck::Mode::Install:
        return Install(command);
    }
    return kExitCannotCheck;
}

} // namespace

int main(int argc, char **argv)
{
    hostside::HoldClosedStandardDescriptors();
    CommandLine command;
    std::string error;
    if (!listcheck::ParseCommandLine(argc, argv, &command, &error)) {
        Fail(error);
        return kExitCannotCheck;
    }
    return Run(command);
}
