// Loading a plugin of the host's plugin interface: file checks, the dynamic
// loader, and the three entry points looked up by name.
#pragma once

#include <string>
#include <vector>

#include "plugin_declarations.h"

namespace hostside
{

// The entry points' types, from their prototypes in the host's headers.
using OnInfoRequestFn = decltype(&OnInfoRequest);
using OnInitFn = decltype(&OnInit);
using OnPlayerGetBanStatusFn = decltype(&OnPlayerGetBanStatus);

struct LoadedPlugin {
    void *handle = nullptr;
    OnInfoRequestFn onInfoRequest = nullptr;
    OnInitFn onInit = nullptr;
    OnPlayerGetBanStatusFn onPlayerGetBanStatus = nullptr;
};

// Empty when path names a regular file holding a 32-bit x86 ELF shared
// object whose program headers and segments lie inside the file and whose
// dynamic segment lies where a loaded segment maps it; else why not, as the
// rest of a sentence about the plugin ("is truncated: ...").  These are the
// flaws a plugin's developer meets; the tables the loader reads are left to
// it.  Opens without blocking and reads without mapping, so that no file
// can hang or crash the check.
std::string CheckPluginFile(const std::string &path);

// The libraries the plugin's file names as needed (DT_NEEDED), in its order;
// none for a file that cannot be read as one.
std::vector<std::string> NeededLibraries(const std::string &path);

// True when the plugin's dynamic symbol table imports a name starting with
// prefix ("__asan_"), as a sanitized plugin imports its runtime's.
bool ImportsSymbolStartingWith(const std::string &path, const std::string &prefix);

// Checks the file as CheckPluginFile does, loads it
// with every import resolved at once, and finds the entry points.  On failure
// returns false with a one-line reason in *error and leaves nothing loaded.
bool LoadPlugin(const std::string &path, LoadedPlugin *plugin, std::string *error);

// Unloads a plugin loaded by LoadPlugin; safe on an empty one.
void UnloadPlugin(LoadedPlugin *plugin);

} // namespace hostside
