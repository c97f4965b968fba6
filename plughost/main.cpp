// plughost: runs a plugin of the game server's plugin interface without the
// game server.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "file_service.h"
#include "host_output.h"
#include "line_reader.h"
#include "plugin_loader.h"
#include "services.h"
#include "session.h"

namespace
{

void Complain(const std::string &line)
{
    plughost::HostLine(stderr, line);
}

int RunPlugin(const plughost::Options &options)
{
    std::string error;
    if (!plughost::CheckRoot(options.root, &error)) {
        Complain(error);
        return plughost::kExitUsage;
    }
    plughost::FileService files(options.root, plughost::SystemFileOps(), Complain);
    plughost::InstallServices({stdout, stderr, &files});

    plughost::LoadedPlugin plugin;
    if (!plughost::LoadPlugin(options.pluginPath, &plugin, &error)) {
        Complain(error);
        return plughost::kExitPlugin;
    }
    int status = plughost::RunSession(options, plugin, {});
    files.CloseLeftOpen();
    plughost::UnloadPlugin(&plugin);
    return status;
}

} // namespace

int main(int argc, char **argv)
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
    return RunPlugin(options);
}
