// Whether a plugin is still loaded.
#include "plugin_mapped.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace pluginmapped
{

bool IsPluginMapped(const std::string &path)
{
    // The loader opens a file it does not find by name among those loaded,
    // and opening a FIFO waits for a writer; no such file is loaded anyway.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace pluginmapped
