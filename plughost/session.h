// A session of the stand-in host with a loaded plugin: its description, its
// start, and the ban queries put to it.
#pragma once

#include <cstdio>

#include "command_line.h"
#include "file_service.h"
#include "plugin_loader.h"

namespace plughost
{

struct SessionStreams {
    std::FILE *in = stdin; // queries, when the command line has none
    std::FILE *out = stdout;
    std::FILE *err = stderr;
};

// Shows the plugin's description, refuses a plugin built for another handler
// major version, runs OnInit and answers the queries of options (or of
// io.in).  Returns the exit status.
int RunSession(const Options &options, const hostside::LoadedPlugin &plugin,
               const SessionStreams &io);

// Loads the plugin options name, runs a session with it, closes the files it
// left open in files and unloads it: nothing of it stays loaded, whether it
// ran or was refused.  Returns the exit status.
int RunPlugin(const Options &options, FileService *files, const SessionStreams &io);

} // namespace plughost
