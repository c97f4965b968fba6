// Loading a plugin of the host's plugin interface.
#include "plugin_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text_escape.h"

namespace plughost
{
namespace
{

// The plugin's file, open without blocking: a FIFO opened for reading would
// otherwise wait for a writer, and a device could wait for anything.
class PluginFile
{
  public:
    explicit PluginFile(const std::string &path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~PluginFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PluginFile(const PluginFile &) = delete;
    PluginFile &operator=(const PluginFile &) = delete;

    int Fd() const { return fd_; }

    // Reads exactly size bytes at offset; false when the file ends first.
    bool ReadAt(uint64_t offset, void *buffer, size_t size) const
    {
        ssize_t n;
        do {
            n = pread(fd_, buffer, size, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(size);
    }

  private:
    int fd_;
};

// Empty when an ELF header is that of a 32-bit little-endian x86 shared
// object, else why it is not.
std::string CheckHeaderKind(const Elf32_Ehdr &header)
{
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_386)
        return "is not a 32-bit x86 ELF file";
    if (header.e_type != ET_DYN)
        return "is not a shared object";
    return "";
}

// Empty when every program header, and every byte a segment takes from the
// file, lies inside its size bytes.  The loader maps segments without looking
// at the file's size, and touching a mapped page past the end of a file
// raises SIGBUS, so a cut file must be refused before it gets there.
std::string CheckSegments(const PluginFile &file, const Elf32_Ehdr &header, uint64_t size)
{
    if (header.e_phnum == 0)
        return "has no program headers";
    if (header.e_phentsize != sizeof(Elf32_Phdr))
        return "has program headers of an unknown size";
    uint64_t tableSize = header.e_phnum;
    tableSize *= sizeof(Elf32_Phdr);
    uint64_t tableEnd = header.e_phoff + tableSize;
    if (tableEnd > size)
        return "is truncated: its program headers end at byte " + std::to_string(tableEnd) +
               " of a " + std::to_string(size) + "-byte file";
    for (unsigned i = 0; i < header.e_phnum; i++) {
        Elf32_Phdr segment;
        if (!file.ReadAt(header.e_phoff + i * sizeof segment, &segment, sizeof segment))
            return "cannot be read: its program headers are cut short";
        uint64_t end = uint64_t{segment.p_offset} + segment.p_filesz;
        if (segment.p_filesz > 0 && end > size)
            return "is truncated: segment " + std::to_string(i) + " ends at byte " +
                   std::to_string(end) + " of a " + std::to_string(size) + "-byte file";
        if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz)
            return "is damaged: segment " + std::to_string(i) + " takes more from the file " +
                   "than it has room for in memory";
    }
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

std::string CheckPluginFile(const std::string &path)
{
    PluginFile file(path);
    if (file.Fd() < 0)
        return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat info;
    if (fstat(file.Fd(), &info) != 0)
        return std::string("cannot be examined: ") + std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "is a directory";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";

    Elf32_Ehdr header;
    std::memset(&header, 0, sizeof header);
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size < SELFMAG || !file.ReadAt(0, &header, SELFMAG) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "is not an ELF file";
    if (size < sizeof header || !file.ReadAt(0, &header, sizeof header))
        return "is truncated: " + std::to_string(size) + " bytes, shorter than an ELF header";
    std::string problem = CheckHeaderKind(header);
    if (problem.empty())
        problem = CheckSegments(file, header, size);
    return problem;
}

bool LoadPlugin(const std::string &path, LoadedPlugin *plugin, std::string *error)
{
    *plugin = LoadedPlugin{};
    std::string problem = CheckPluginFile(path);
    if (!problem.empty()) {
        *error = "plugin " + Quoted(path) + " " + problem;
        return false;
    }

    void *handle = dlopen(DlopenPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        *error = "cannot load plugin " + Quoted(path) + ": " +
                 Escaped(why ? why : "unknown loader error");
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
        *error = "plugin " + Quoted(path) + " does not export the entry point " + missing;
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
