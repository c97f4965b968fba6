// Loading a plugin of the host's plugin interface.
#include "plugin_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace plughost
{
namespace
{

// Returns an empty string when the file at path starts with the header of a
// 32-bit little-endian x86 shared object, else why it does not.
std::string CheckElfHeader(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open plugin '" + path + "': " + std::strerror(errno);
    // A directory opens as a stream too, and would only read as "not ELF".
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "plugin '" + path + "' is a directory";

    Elf32_Ehdr header;
    std::memset(&header, 0, sizeof header);
    in.read(reinterpret_cast<char *>(&header), sizeof header);
    if (in.gcount() < static_cast<std::streamsize>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "plugin '" + path + "' is not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_386)
        return "plugin '" + path + "' is not a 32-bit x86 ELF file";
    if (header.e_type != ET_DYN)
        return "plugin '" + path + "' is not a shared object";
    return "";
}

// dlopen searches the library path for a bare name; a plugin is always a
// file, so make the name a path.
std::string DlopenPath(const std::string &path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

template <typename Fn> bool FindEntryPoint(void *handle, const char *name, Fn *fn)
{
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
    return *fn != nullptr;
}

} // namespace

bool LoadPlugin(const std::string &path, LoadedPlugin *plugin, std::string *error)
{
    *plugin = LoadedPlugin{};
    std::string problem = CheckElfHeader(path);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }

    void *handle = dlopen(DlopenPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        *error = "cannot load plugin '" + path + "': " + (why ? why : "unknown loader error");
        return false;
    }

    LoadedPlugin loaded;
    loaded.handle = handle;
    const char *missing = nullptr;
    if (!FindEntryPoint(handle, "OnInfoRequest", &loaded.onInfoRequest))
        missing = "OnInfoRequest";
    else if (!FindEntryPoint(handle, "OnInit", &loaded.onInit))
        missing = "OnInit";
    else if (!FindEntryPoint(handle, "OnPlayerGetBanStatus", &loaded.onPlayerGetBanStatus))
        missing = "OnPlayerGetBanStatus";
    if (missing != nullptr) {
        dlclose(handle);
        *error = "plugin '" + path + "' does not export the entry point " + missing;
        return false;
    }

    *plugin = loaded;
    return true;
}

void UnloadPlugin(LoadedPlugin *plugin)
{
    if (plugin->handle != nullptr)
        dlclose(plugin->handle);
    *plugin = LoadedPlugin{};
}

bool IsPluginMapped(const std::string &path)
{
    void *handle = dlopen(DlopenPath(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace plughost
