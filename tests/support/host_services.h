// The six services a host exports and the plugin imports, by name.
#pragma once

#include <set>
#include <string>

namespace hostservices
{

inline const std::set<std::string> kSix = {
    "Plugin_Printf",      "Plugin_PrintError",    "Plugin_FS_SV_FOpenFileRead",
    "Plugin_FS_ReadLine", "Plugin_FS_FCloseFile", "Plugin_SteamIDToString"};

// The names among symbols that are host services' by their prefix, whether
// or not they are among the six.
inline std::set<std::string> Among(const std::set<std::string> &symbols)
{
    std::set<std::string> services;
    for (const std::string &name : symbols) {
        if (name.rfind("Plugin_", 0) == 0)
            services.insert(name);
    }
    return services;
}

} // namespace hostservices
