// Whether a plugin is still loaded: what a test looks at after the host
// has unloaded a plugin, or refused one on the way.
#pragma once

#include <string>

namespace pluginmapped
{

// True while the shared object at path, a path with a slash, is mapped in
// this process.
bool IsPluginMapped(const std::string &path);

} // namespace pluginmapped
