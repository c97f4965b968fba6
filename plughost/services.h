// The six services the host exports to plugins.  services.cpp defines them
// under their plain C names; an executable that links it and exports its
// symbols is a host that plugins' imports resolve against.
#pragma once

#include <cstdio>

#include "file_service.h"

namespace plughost
{

struct ServiceSetup {
    std::FILE *console = stdout; // Plugin_Printf
    std::FILE *errors = stderr;  // Plugin_PrintError and the services' complaints
    FileService *files = nullptr;
};

// Points the services at their streams and file system; until this is
// called, file services refuse every call.
void InstallServices(const ServiceSetup &setup);

} // namespace plughost
