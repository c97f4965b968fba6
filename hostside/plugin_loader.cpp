// Loading a plugin of the host's plugin interface.
#include "plugin_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text_escape.h"

namespace hostside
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

std::string EndsPast(const std::string &what, uint64_t end, uint64_t size)
{
    return "is truncated: " + what + " at byte " + std::to_string(end) + " of a " +
           std::to_string(size) + "-byte file";
}

// Reads the program headers into *segments; empty when the table, and every
// byte a segment takes from the file, lies inside its size bytes.  The
// loader maps segments without looking at the file's size, and touching a
// mapped page past the end of a file raises SIGBUS: a cut file, the one
// flaw a plugin's developer meets on the way to a server, is told as such
// rather than as a crash.  Sums are taken in 64 bits, so none wraps.
std::string ReadSegments(const PluginFile &file, const Elf32_Ehdr &header, uint64_t size,
                         std::vector<Elf32_Phdr> *segments)
{
    uint64_t tableEnd = header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf32_Phdr);
    if (tableEnd > size)
        return EndsPast("its program headers end", tableEnd, size);
    segments->resize(header.e_phnum);
    if (!file.ReadAt(header.e_phoff, segments->data(), segments->size() * sizeof(Elf32_Phdr)))
        return "cannot be read: its program headers are cut short";
    for (size_t i = 0; i < segments->size(); i++) {
        const Elf32_Phdr &segment = (*segments)[i];
        uint64_t end = uint64_t{segment.p_offset} + segment.p_filesz;
        if (segment.p_filesz > 0 && end > size)
            return EndsPast("segment " + std::to_string(i) + " ends", end, size);
    }
    return "";
}

// True when a loaded segment maps the dynamic segment's bytes from the file
// at the address the loader reads them from.
bool MapsDynamic(const Elf32_Phdr &load, const Elf32_Phdr &dynamic)
{
    return load.p_type == PT_LOAD && dynamic.p_offset >= load.p_offset &&
           uint64_t{dynamic.p_offset} + dynamic.p_filesz <=
               uint64_t{load.p_offset} + load.p_filesz &&
           uint64_t{dynamic.p_vaddr} == uint64_t{load.p_vaddr} + dynamic.p_offset - load.p_offset;
}

// The loader reads the dynamic segment at its address before anything else
// of the plugin's, so a linker script that puts it elsewhere is told here
// rather than as a crash while loading.  What it names is left to the
// loader, whose every end plughost's watch tells.
std::string CheckDynamicSegment(const std::vector<Elf32_Phdr> &segments)
{
    for (const Elf32_Phdr &dynamic : segments) {
        if (dynamic.p_type == PT_DYNAMIC &&
            std::none_of(segments.begin(), segments.end(),
                         [&](const Elf32_Phdr &load) { return MapsDynamic(load, dynamic); }))
            return "is damaged: its dynamic segment lies outside the file image of every "
                   "loaded segment";
    }
    return "";
}

// The longest C++ name looked at: an entry point's, with its argument types,
// is far shorter.
constexpr size_t kCxxNameLimit = 256;
// A library name longer than this is no runtime plughost preloads.
constexpr size_t kNeededNameLimit = 256;
// A dynamic section of a real plugin has a few dozen entries; a forged one
// of millions is not read to its end.
constexpr uint64_t kDynamicEntryLimit = 4096;

// dlopen searches the library path for a bare name; a plugin is always a
// file, so make the name a path.
std::string DlopenPath(const std::string &path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// Reads table entry index of a section into *entry; false past its end.
template <typename T>
bool ReadEntry(const PluginFile &file, const Elf32_Shdr &section, uint64_t index, T *entry)
{
    return (index + 1) * sizeof(T) <= section.sh_size &&
           file.ReadAt(section.sh_offset + index * sizeof(T), entry, sizeof(T));
}

// The NUL-terminated text at offset of a string table, up to limit bytes;
// empty when it does not end within them.
std::string ReadName(const PluginFile &file, const Elf32_Shdr &strings, uint64_t offset,
                     size_t limit)
{
    std::string text(limit, '\0');
    uint64_t left = offset < strings.sh_size ? strings.sh_size - offset : 0;
    size_t size = static_cast<size_t>(std::min<uint64_t>(left, limit));
    if (size == 0 || !file.ReadAt(strings.sh_offset + offset, text.data(), size))
        return "";
    size_t end = text.find('\0');
    return end < size ? text.substr(0, end) : "";
}

// Calls each(section, strings) for each section of type kind and the string
// table it links to.
template <typename Each>
void ForEachLinkedSection(const PluginFile &file, uint32_t kind, const Each &each)
{
    Elf32_Ehdr header;
    if (file.Fd() < 0 || !file.ReadAt(0, &header, sizeof header) ||
        header.e_shentsize != sizeof(Elf32_Shdr))
        return;
    for (uint64_t i = 0; i < header.e_shnum; i++) {
        Elf32_Shdr section;
        Elf32_Shdr strings;
        if (file.ReadAt(header.e_shoff + i * sizeof section, &section, sizeof section) &&
            section.sh_type == kind && section.sh_link < header.e_shnum &&
            file.ReadAt(header.e_shoff + uint64_t{section.sh_link} * sizeof strings, &strings,
                        sizeof strings))
            each(section, strings);
    }
}

// A definition of an entry point that the loader did not find, as a symbol
// table of the file's names it.
struct Definition {
    std::string name;    // as the table names it: the entry point's, or a C++ name of it
    bool hidden = false; // hidden visibility, as -fvisibility=hidden gives
};

// The first function that the table of type kind (SHT_DYNSYM, or the full
// SHT_SYMTAB, which a stripped file lacks) defines under name or, at file
// scope, under a C++ name of it ("_Z6OnInitv"); the name is empty for none.
// A C++ plugin defines such an overload, with C++ linkage, when its
// definition's type is not the prototype's.
Definition FindDefinition(const std::string &path, uint32_t kind, const std::string &name)
{
    PluginFile file(path);
    const std::string prefix = "_Z" + std::to_string(name.size()) + name;
    Definition found;
    ForEachLinkedSection(file, kind, [&](const Elf32_Shdr &symbols, const Elf32_Shdr &strings) {
        Elf32_Sym symbol;
        // The linker turns a hidden definition into a local one, listed
        // after a file symbol without a name; a static one follows the file
        // symbol of its source.
        bool afterNamelessFile = false;
        for (uint64_t n = 0; found.name.empty() && ReadEntry(file, symbols, n, &symbol); n++) {
            std::string each = ReadName(file, strings, symbol.st_name, kCxxNameLimit);
            if (ELF32_ST_TYPE(symbol.st_info) == STT_FILE)
                afterNamelessFile = symbol.st_name == 0 || each.empty();
            if (symbol.st_shndx == SHN_UNDEF || ELF32_ST_TYPE(symbol.st_info) != STT_FUNC ||
                (each != name && each.rfind(prefix, 0) != 0))
                continue;
            found.name = each;
            found.hidden = ELF32_ST_VISIBILITY(symbol.st_other) == STV_HIDDEN || afterNamelessFile;
        }
    });
    return found;
}

// How a definition the loader cannot see is kept from it: "with hidden
// visibility", or "as static".
std::string Unexported(const Definition &definition)
{
    return definition.hidden ? "with hidden visibility, as -fvisibility=hidden gives a "
                               "definition not marked __attribute__((visibility(\"default\")))"
                             : "as static, which keeps it inside the file";
}

// Why the entry point name is missing, as the rest of a sentence: from the
// dynamic symbol table, which the loader reads, and else from the full one,
// where a definition it cannot see is still named.
std::string MissingEntryPoint(const std::string &path, const char *name)
{
    std::string text = std::string("does not export the entry point ") + name;
    const char *const kWrongType = ", a definition whose type is not the one the host's headers "
                                   "declare";
    Definition exported = FindDefinition(path, SHT_DYNSYM, name);
    if (!exported.name.empty())
        return text + "; it exports the C++ name " + Quoted(exported.name) + kWrongType;
    Definition kept = FindDefinition(path, SHT_SYMTAB, name);
    if (kept.name.empty())
        return text;
    if (kept.name != name)
        return text + "; it defines the C++ name " + Quoted(kept.name) + kWrongType + ", " +
               Unexported(kept);
    return text + "; it defines it " + Unexported(kept);
}

template <typename Fn> bool FindEntryPoint(void *handle, const char *name, Fn *fn)
{
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
    return *fn != nullptr;
}

} // namespace

bool ImportsSymbolStartingWith(const std::string &path, const std::string &prefix)
{
    PluginFile file(path);
    bool found = false;
    ForEachLinkedSection(
        file, SHT_DYNSYM, [&](const Elf32_Shdr &symbols, const Elf32_Shdr &strings) {
            Elf32_Sym symbol;
            for (uint64_t n = 0; !found && ReadEntry(file, symbols, n, &symbol); n++)
                found =
                    symbol.st_shndx == SHN_UNDEF &&
                    ReadName(file, strings, symbol.st_name, kCxxNameLimit).rfind(prefix, 0) == 0;
        });
    return found;
}

std::vector<std::string> NeededLibraries(const std::string &path)
{
    PluginFile file(path);
    std::vector<std::string> needed;
    ForEachLinkedSection(
        file, SHT_DYNAMIC, [&](const Elf32_Shdr &dynamic, const Elf32_Shdr &strings) {
            Elf32_Dyn entry;
            for (uint64_t n = 0; n < kDynamicEntryLimit && ReadEntry(file, dynamic, n, &entry) &&
                                 entry.d_tag != DT_NULL;
                 n++) {
                if (entry.d_tag == DT_NEEDED)
                    needed.push_back(ReadName(file, strings, entry.d_un.d_val, kNeededNameLimit));
            }
        });
    return needed;
}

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
    std::vector<Elf32_Phdr> segments;
    if (problem.empty())
        problem = ReadSegments(file, header, size, &segments);
    if (problem.empty())
        problem = CheckDynamicSegment(segments);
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
        *error = "plugin " + Quoted(path) + " " + MissingEntryPoint(path, missing);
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

} // namespace hostside
