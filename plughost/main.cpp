// plughost: runs a plugin of the game server's plugin interface without the
// game server.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "file_service.h"
#include "host_output.h"
#include "line_reader.h"
#include "plugin_watch.h"
#include "services.h"
#include "session.h"
#include "std_fds.h"
#include "version.h"

namespace
{

void Complain(const std::string &line)
{
    plughost::HostLine(stderr, line);
}

// The session, in the watched child: the plugin's file system and services
// are set up there, and its standard output is closed there, where it was
// written.
int RunSession(const plughost::Options &options)
{
    plughost::FileService files(options.root, hostside::SystemFileOps(), Complain);
    plughost::InstallServices({stdout, stderr, &files});
    int status = plughost::RunPlugin(options, &files, {});
    std::string error;
    if (!plughost::CloseOutput(stdout, &error)) {
        Complain("cannot write to standard output: " + error);
        return plughost::kExitOutput;
    }
    return status;
}

int RunInRoot(const plughost::Options &options)
{
    std::string error;
    if (!plughost::CheckRoot(options.root, &error)) {
        Complain(error);
        return plughost::kExitUsage;
    }
    plughost::WatchEnd end =
        plughost::RunWatched(options.timeoutMs, stderr, [&] { return RunSession(options); });
    if (end.signal != 0)
        plughost::EndBySignal(end.signal);
    return end.status;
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
    hostside::HoldClosedStandardDescriptors();
    int status = Run(argc, argv);
    std::string error;
    if (!plughost::CloseOutput(stdout, &error)) {
        Complain("cannot write to standard output: " + error);
        return plughost::kExitOutput;
    }
    return status;
}
