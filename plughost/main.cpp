// plughost: runs a plugin of the game server's plugin interface without the
// game server.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "file_service.h"
#include "host_output.h"
#include "line_reader.h"
#include "plugin_watch.h"
#include "services.h"
#include "session.h"
#include "version.h"

namespace
{

void Complain(const std::string &line)
{
    plughost::HostLine(stderr, line);
}

int RunInRoot(const plughost::Options &options)
{
    std::string error;
    if (!plughost::CheckRoot(options.root, &error)) {
        Complain(error);
        return plughost::kExitUsage;
    }
    plughost::FileService files(options.root, hostside::SystemFileOps(), Complain);
    plughost::InstallServices({stdout, stderr, &files});

    plughost::WatchPlugin();
    return plughost::RunPlugin(options, &files, {});
}

// A standard descriptor that was closed would be reused by the next open, and
// the plugin or its list file would become standard input or output.  Keep
// each one taken by /dev/null opened the other way round, so that using it
// fails with EBADF, as using the closed descriptor would.
void HoldClosedStandardDescriptors()
{
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int held = open("/dev/null", flags[fd] | O_NOCTTY);
        if (held >= 0 && held != fd)
            close(held); // fd was taken meanwhile; nothing to hold
    }
}

int Run(int argc, char **argv)
{
    plughost::Options options;
    std::string error;
    if (!plughost::ParseCommandLine(argc, argv, &options, &error)) {
        Complain(error + " (try --help)");
        return plughost::kExitUsage;
    }
    if (options.help) {
        std::fputs(plughost::UsageText(), stdout);
        return plughost::kExitOk;
    }
    if (options.version) {
        std::fputs(release::VersionText("plughost").c_str(), stdout);
        return plughost::kExitOk;
    }
    return RunInRoot(options);
}

} // namespace

int main(int argc, char **argv)
{
    HoldClosedStandardDescriptors();
    int status = Run(argc, argv);
    std::string error;
    if (!plughost::CloseOutput(stdout, &error)) {
        Complain("cannot write to standard output: " + error);
        return plughost::kExitOutput;
    }
    return status;
}
