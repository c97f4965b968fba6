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
#include <utility>
#include <vector>

#include "text_escape.h"

namespace plughost
{
namespace
{

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
// A table entry the dynamic segment does not have: no 32-bit value is this.
constexpr uint64_t kAbsent = ~uint64_t{0};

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

// The program headers the loader acts on: the loaded segments, in file
// order, and the dynamic segments.
struct ProgramHeaders {
    std::vector<Elf32_Phdr> loads;
    std::vector<Elf32_Phdr> dynamics;
    std::vector<Elf32_Phdr> relros;
};

std::string SegmentProblem(unsigned index, const Elf32_Phdr &segment, uint64_t size)
{
    uint64_t end = uint64_t{segment.p_offset} + segment.p_filesz;
    if (segment.p_filesz > 0 && end > size)
        return "is truncated: segment " + std::to_string(index) + " ends at byte " +
               std::to_string(end) + " of a " + std::to_string(size) + "-byte file";
    if (segment.p_type != PT_LOAD)
        return "";
    if (segment.p_filesz > segment.p_memsz)
        return "is damaged: segment " + std::to_string(index) + " takes more from the file " +
               "than it has room for in memory";
    if (uint64_t{segment.p_vaddr} + segment.p_memsz > kAddressSpace)
        return "is damaged: segment " + std::to_string(index) +
               " reaches past the end of the 32-bit address space";
    return "";
}

// Reads the program headers into *headers; empty when every one, and every
// byte a segment takes from the file, lies inside its size bytes.  The
// loader maps segments without looking at the file's size, and touching a
// mapped page past the end of a file raises SIGBUS, so a cut file must be
// refused before it gets there.
std::string ReadSegments(const PluginFile &file, const Elf32_Ehdr &header, uint64_t size,
                         ProgramHeaders *headers)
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
        if (!file.ReadAt(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment))
            return "cannot be read: its program headers are cut short";
        std::string problem = SegmentProblem(i, segment, size);
        if (!problem.empty())
            return problem;
        if (segment.p_type == PT_LOAD)
            headers->loads.push_back(segment);
        if (segment.p_type == PT_DYNAMIC)
            headers->dynamics.push_back(segment);
        if (segment.p_type == PT_GNU_RELRO)
            headers->relros.push_back(segment);
    }
    return "";
}

// The loader reserves the span from the first loaded segment to the last and
// maps each into it in turn, so the segments must come in rising order of
// address, none overlapping the one before.
std::string CheckLoadOrder(const std::vector<Elf32_Phdr> &loads)
{
    for (size_t i = 1; i < loads.size(); i++) {
        if (uint64_t{loads[i - 1].p_vaddr} + loads[i - 1].p_memsz > loads[i].p_vaddr)
            return "is damaged: its loaded segment " + std::to_string(i) +
                   " overlaps or comes before the one preceding it in memory";
    }
    return "";
}

// After relocating, the loader makes the relocation-read-only span read-only
// without looking where it is: past the plugin's memory it would take the
// host's memory too.
std::string CheckRelro(const ProgramHeaders &headers)
{
    for (const Elf32_Phdr &relro : headers.relros) {
        uint64_t end = uint64_t{relro.p_vaddr} + relro.p_memsz;
        bool inside =
            std::any_of(headers.loads.begin(), headers.loads.end(), [&](const Elf32_Phdr &load) {
                return relro.p_vaddr >= load.p_vaddr &&
                       end <= uint64_t{load.p_vaddr} + load.p_memsz;
            });
        if (!inside)
            return "is damaged: its read-only-after-relocation segment lies outside every loaded "
                   "segment";
    }
    return "";
}

// The plugin's memory as the loader maps it, as far as it comes from the
// file.  The tables the loader reads before any of the plugin's code runs
// are always there, never in the zeros past a segment's file image; keeping
// to the file also bounds the check's reading by the file's size.
class Image
{
  public:
    Image(const PluginFile &file, const std::vector<Elf32_Phdr> &loads) : file_(file), loads_(loads)
    {
    }

    // True when the size bytes at address, size at least 1, lie inside the
    // file image of one loaded segment.
    bool Holds(uint64_t address, uint64_t size) const { return Find(address, size) != nullptr; }

    // True when the size bytes at address, size at least 1, lie inside the
    // memory of one loaded segment, its zeros past the file image included.
    bool Maps(uint64_t address, uint64_t size) const
    {
        return std::any_of(loads_.begin(), loads_.end(), [&](const Elf32_Phdr &load) {
            return size > 0 && address >= load.p_vaddr &&
                   address + size <= uint64_t{load.p_vaddr} + load.p_memsz;
        });
    }

    // Reads the size bytes at address; false unless Holds(address, size).
    bool Read(uint64_t address, void *buffer, size_t size) const
    {
        const Elf32_Phdr *load = Find(address, size);
        return load != nullptr &&
               file_.ReadAt(load->p_offset + (address - load->p_vaddr), buffer, size);
    }

    // How many whole 32-bit words the file image holding address has from
    // there on; 0 when no loaded segment's file image holds it.
    uint64_t WordsFrom(uint64_t address) const
    {
        const Elf32_Phdr *load = Find(address, 1);
        return load == nullptr ? 0 : (uint64_t{load->p_vaddr} + load->p_filesz - address) / 4;
    }

    // Reads the 32-bit words at address one chunk at a time and calls
    // visit(index, word) on each of count of them, until visit returns
    // false; false when a word lies outside loaded memory.
    template <typename Visit> bool EachWord(uint64_t address, uint64_t count, Visit visit) const
    {
        uint32_t chunk[256];
        for (uint64_t done = 0; done < count;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, 256));
            if (!Read(address + done * 4, chunk, n * 4))
                return false;
            for (size_t i = 0; i < n; i++) {
                if (!visit(done + i, chunk[i]))
                    return true;
            }
            done += n;
        }
        return true;
    }

  private:
    const Elf32_Phdr *Find(uint64_t address, uint64_t size) const
    {
        for (const Elf32_Phdr &load : loads_) {
            if (size > 0 && address >= load.p_vaddr &&
                address + size <= uint64_t{load.p_vaddr} + load.p_filesz)
                return &load;
        }
        return nullptr;
    }

    const PluginFile &file_;
    const std::vector<Elf32_Phdr> &loads_;
};

// What the loader and dlsym take from the dynamic segment, up to its DT_NULL.
struct DynamicTables {
    uint64_t strtab = kAbsent;
    uint64_t strsz = kAbsent;
    uint64_t symtab = kAbsent;
    uint64_t syment = kAbsent;
    uint64_t hash = kAbsent;
    uint64_t gnuHash = kAbsent;
    uint64_t versym = kAbsent;
    uint64_t rel = kAbsent;
    uint64_t relsz = kAbsent;
    uint64_t relent = kAbsent;
    uint64_t relcount = kAbsent;
    uint64_t jmprel = kAbsent;
    uint64_t pltrelsz = kAbsent;
    uint64_t pltrel = kAbsent;
    uint64_t relr = kAbsent;
    uint64_t relrsz = kAbsent;
    uint64_t relrent = kAbsent;
    uint64_t verneed = kAbsent;
    uint64_t verdef = kAbsent;
    bool rela = false;
    std::vector<uint64_t> needed; // each DT_NEEDED's name in the string table
};

uint64_t *Slot(Elf32_Sword tag, DynamicTables *tables)
{
    switch (tag) {
    case DT_STRTAB:
        return &tables->strtab;
    case DT_STRSZ:
        return &tables->strsz;
    case DT_SYMTAB:
        return &tables->symtab;
    case DT_SYMENT:
        return &tables->syment;
    case DT_HASH:
        return &tables->hash;
    case DT_GNU_HASH:
        return &tables->gnuHash;
    case DT_VERSYM:
        return &tables->versym;
    case DT_REL:
        return &tables->rel;
    case DT_RELSZ:
        return &tables->relsz;
    case DT_RELENT:
        return &tables->relent;
    case DT_RELCOUNT:
        return &tables->relcount;
    case DT_JMPREL:
        return &tables->jmprel;
    case DT_PLTRELSZ:
        return &tables->pltrelsz;
    case DT_PLTREL:
        return &tables->pltrel;
    case DT_RELR:
        return &tables->relr;
    case DT_RELRSZ:
        return &tables->relrsz;
    case DT_RELRENT:
        return &tables->relrent;
    case DT_VERNEED:
        return &tables->verneed;
    case DT_VERDEF:
        return &tables->verdef;
    default:
        return nullptr;
    }
}

void Note(const Elf32_Dyn &entry, DynamicTables *tables)
{
    const Elf32_Sword rela[] = {DT_RELA, DT_RELASZ, DT_RELAENT, DT_RELACOUNT};
    if (std::find(std::begin(rela), std::end(rela), entry.d_tag) != std::end(rela))
        tables->rela = true;
    if (entry.d_tag == DT_NEEDED)
        tables->needed.push_back(entry.d_un.d_val);
    uint64_t *slot = Slot(entry.d_tag, tables);
    if (slot != nullptr)
        *slot = entry.d_un.d_val;
}

// The loader finds the dynamic segment at its address and reads entries
// until DT_NULL, whatever the segment's size says; so it must lie where a
// loaded segment maps its own bytes, and hold its DT_NULL.
const Elf32_Phdr *MappingLoad(const Elf32_Phdr &dynamic, const std::vector<Elf32_Phdr> &loads)
{
    for (const Elf32_Phdr &load : loads) {
        uint64_t fileEnd = uint64_t{load.p_offset} + load.p_filesz;
        if (dynamic.p_offset >= load.p_offset &&
            uint64_t{dynamic.p_offset} + dynamic.p_filesz <= fileEnd &&
            uint64_t{dynamic.p_vaddr} == uint64_t{load.p_vaddr} + dynamic.p_offset - load.p_offset)
            return &load;
    }
    return nullptr;
}

std::string ReadDynamic(const PluginFile &file, const ProgramHeaders &headers,
                        DynamicTables *tables)
{
    if (headers.dynamics.size() > 1)
        return "is damaged: it has more than one dynamic segment";
    const Elf32_Phdr &dynamic = headers.dynamics.front();
    if (dynamic.p_filesz == 0 || dynamic.p_filesz % sizeof(Elf32_Dyn) != 0)
        return "is damaged: its dynamic segment holds " + std::to_string(dynamic.p_filesz) +
               " bytes, not a whole number of entries";
    if (MappingLoad(dynamic, headers.loads) == nullptr)
        return "is damaged: its dynamic segment lies outside the file image of every loaded "
               "segment";
    for (uint64_t at = 0; at < dynamic.p_filesz; at += sizeof(Elf32_Dyn)) {
        Elf32_Dyn entry;
        if (!file.ReadAt(dynamic.p_offset + at, &entry, sizeof entry))
            return "cannot be read: its dynamic segment is cut short";
        if (entry.d_tag == DT_NULL)
            return "";
        Note(entry, tables);
    }
    return "is damaged: its dynamic segment does not end with a DT_NULL entry";
}

// The number of symbols a DT_HASH table chains, kAbsent when it is damaged:
// every bucket and chain link must name one of them.
uint64_t HashedSymbols(const Image &image, uint64_t address)
{
    uint32_t counts[2];
    if (!image.Read(address, counts, sizeof counts))
        return kAbsent;
    const uint32_t symbols = counts[1];
    bool linksInside = true;
    bool inMemory = image.EachWord(address + sizeof counts, uint64_t{counts[0]} + counts[1],
                                   [&](uint64_t, uint32_t link) {
                                       linksInside = link < symbols;
                                       return linksInside;
                                   });
    return inMemory && linksInside ? symbols : kAbsent;
}

struct GnuHashHeader {
    uint32_t buckets;
    uint32_t symbolOffset;
    uint32_t bloomWords;
    // cppcheck-suppress unusedStructMember
    uint32_t bloomShift; // only lookups use it
};

// The number of symbols a DT_GNU_HASH table reaches, kAbsent when it is
// damaged.  Its chains run on from symbolOffset, each to a word with the low
// bit set, the last from the highest bucket.
uint64_t GnuHashedSymbols(const Image &image, uint64_t address)
{
    GnuHashHeader header;
    // The loader asserts that the Bloom filter's size is a power of two.
    if (!image.Read(address, &header, sizeof header) || header.bloomWords == 0 ||
        (header.bloomWords & (header.bloomWords - 1)) != 0)
        return kAbsent;
    uint64_t bucketsAt = address + sizeof header + uint64_t{header.bloomWords} * 4;
    uint64_t highest = 0;
    bool bucketsSound = true;
    if (!image.EachWord(bucketsAt, header.buckets,
                        [&](uint64_t, uint32_t bucket) {
                            bucketsSound = bucket == 0 || bucket >= header.symbolOffset;
                            highest = std::max<uint64_t>(highest, bucket);
                            return bucketsSound;
                        }) ||
        !bucketsSound)
        return kAbsent;
    if (highest == 0)
        return header.symbolOffset;
    uint64_t chainsAt = bucketsAt + uint64_t{header.buckets} * 4;
    uint64_t first = highest - header.symbolOffset;
    uint64_t last = kAbsent;
    uint64_t chainAt = chainsAt + first * 4;
    image.EachWord(chainAt, image.WordsFrom(chainAt), [&](uint64_t i, uint32_t link) {
        if ((link & 1) != 0)
            last = highest + i;
        return last == kAbsent;
    });
    return last == kAbsent ? kAbsent : last + 1;
}

// How many symbols the hash tables let a lookup reach, at least the null
// symbol; kAbsent when a table is damaged.
uint64_t ReachableSymbols(const Image &image, const DynamicTables &tables)
{
    uint64_t symbols = 1;
    using Count = uint64_t (*)(const Image &, uint64_t);
    const std::pair<uint64_t, Count> tablesAndCounts[] = {{tables.hash, HashedSymbols},
                                                          {tables.gnuHash, GnuHashedSymbols}};
    for (const auto &[address, count] : tablesAndCounts) {
        if (address == kAbsent)
            continue;
        uint64_t reached = count(image, address);
        if (reached == kAbsent)
            return kAbsent;
        symbols = std::max(symbols, reached);
    }
    return symbols;
}

std::string CheckStringTable(const Image &image, const DynamicTables &tables)
{
    if (tables.strtab == kAbsent || tables.strsz == kAbsent)
        return "is damaged: its dynamic segment names no string table and its size";
    char last = 1;
    if (tables.strsz == 0 || !image.Read(tables.strtab + tables.strsz - 1, &last, 1) ||
        !image.Holds(tables.strtab, tables.strsz))
        return "is damaged: its string table lies outside the loaded segments' file images";
    if (last != '\0')
        return "is damaged: its string table does not end with a NUL";
    return "";
}

std::string CheckReachableSymbols(const Image &image, const DynamicTables &tables, uint64_t symbols)
{
    if (symbols == kAbsent)
        return "is damaged: its symbol hash table lies outside the loaded segments' file images "
               "or names symbols past its end";
    if (!image.Holds(tables.symtab, symbols * sizeof(Elf32_Sym)))
        return "is damaged: its symbol table lies outside the loaded segments' file images";
    if (tables.versym != kAbsent && !image.Holds(tables.versym, symbols * sizeof(Elf32_Half)))
        return "is damaged: its symbol version table lies outside the loaded segments' file "
               "images";
    for (uint64_t i = 0; i < symbols; i++) {
        Elf32_Sym symbol;
        if (!image.Read(tables.symtab + i * sizeof symbol, &symbol, sizeof symbol))
            return "cannot be read: its symbol table is cut short";
        if (symbol.st_name >= tables.strsz)
            return "is damaged: symbol " + std::to_string(i) +
                   " has its name outside the string table";
    }
    return "";
}

// Every symbol a lookup may reach, in loaded memory, named inside the string
// table; so are their version indices.  *symbols is how many there are.
std::string CheckSymbols(const Image &image, const DynamicTables &tables, uint64_t *symbols)
{
    if (tables.symtab == kAbsent)
        return "is damaged: its dynamic segment names no symbol table";
    if (tables.syment != kAbsent && tables.syment != sizeof(Elf32_Sym))
        return "is damaged: its symbol table has entries of an unknown size";
    *symbols = ReachableSymbols(image, tables);
    return CheckReachableSymbols(image, tables, *symbols);
}

// The string at offset in the string table, into *text; false when it is
// longer than any library's name may be.
bool StringAt(const Image &image, const DynamicTables &tables, uint64_t offset, std::string *text)
{
    text->clear();
    for (uint64_t at = offset; at < tables.strsz && text->size() < 4096; at++) {
        char c;
        if (!image.Read(tables.strtab + at, &c, 1))
            return false;
        if (c == '\0')
            return true;
        text->push_back(c);
    }
    return false;
}

// True when the name at offset is that of a library the plugin needs.  The
// loader asserts that each library a version need names is loaded, and only
// those the plugin needs are sure to be.
bool NamesNeeded(const Image &image, const DynamicTables &tables, uint64_t offset)
{
    std::string name;
    std::string each;
    return StringAt(image, tables, offset, &name) &&
           std::any_of(tables.needed.begin(), tables.needed.end(), [&](uint64_t needed) {
               return StringAt(image, tables, needed, &each) && each == name;
           });
}

// Calls visit(address, entry) on each entry of a chain the loader follows
// by its links, from address, each next one at the last one's address plus
// its link, until a link of 0; false when an entry lies outside the file
// images, a link does not reach past its entry or visit returns false.
template <typename Entry, typename Visit>
bool WalkChain(const Image &image, uint64_t address, Elf32_Word Entry::*next, Visit visit)
{
    for (;;) {
        Entry entry;
        if (!image.Read(address, &entry, sizeof entry) || !visit(address, entry))
            return false;
        if (entry.*next == 0)
            return true;
        if (entry.*next < sizeof entry)
            return false;
        address += entry.*next;
    }
}

std::string CheckNeeded(const Image &image, const DynamicTables &tables)
{
    std::string name;
    for (uint64_t needed : tables.needed) {
        if (!StringAt(image, tables, needed, &name))
            return "is damaged: its dynamic segment names a library outside the string table";
    }
    if (tables.verneed == kAbsent)
        return "";
    bool namesUnneeded = false;
    bool sound = WalkChain(image, tables.verneed, &Elf32_Verneed::vn_next,
                           [&](uint64_t at, const Elf32_Verneed &need) {
                               namesUnneeded = !NamesNeeded(image, tables, need.vn_file);
                               return !namesUnneeded &&
                                      WalkChain(image, at + need.vn_aux, &Elf32_Vernaux::vna_next,
                                                [&](uint64_t, const Elf32_Vernaux &aux) {
                                                    return aux.vna_name < tables.strsz;
                                                });
                           });
    if (namesUnneeded)
        return "is damaged: its version needs name a library it does not need";
    return sound ? ""
                 : "is damaged: its version needs lie outside the loaded segments' file images "
                   "or name versions outside the string table";
}

std::string CheckVersionDefinitions(const Image &image, const DynamicTables &tables)
{
    if (tables.verdef == kAbsent)
        return "";
    bool sound = WalkChain(image, tables.verdef, &Elf32_Verdef::vd_next,
                           [&](uint64_t at, const Elf32_Verdef &definition) {
                               Elf32_Verdaux aux;
                               return image.Read(at + definition.vd_aux, &aux, sizeof aux) &&
                                      aux.vda_name < tables.strsz;
                           });
    return sound ? ""
                 : "is damaged: its version definitions lie outside the loaded segments' file "
                   "images or name versions outside the string table";
}

// A table of Elf32_Rel entries the loader applies, and how many of its first
// entries DT_RELCOUNT says are R_386_RELATIVE.
struct RelocationTable {
    const char *name;
    uint64_t address;
    uint64_t size;
    uint64_t relative;
};

// The loader asserts that its relocations have the size of an Elf32_Rel and
// that the PLT's are of the same kind, and reads the size of each table it is
// given without looking whether it is there.
std::string CheckRelocationEntries(const DynamicTables &tables)
{
    if (tables.rela)
        return "is damaged: it names DT_RELA relocations, which the 32-bit x86 loader does not "
               "apply";
    if (tables.rel != kAbsent && (tables.relsz == kAbsent || tables.relent == kAbsent))
        return "is damaged: its dynamic segment names relocations without their size and entry "
               "size";
    if (tables.rel != kAbsent && tables.relent != sizeof(Elf32_Rel))
        return "is damaged: its relocations have entries of an unknown size";
    bool anyPlt =
        tables.jmprel != kAbsent || tables.pltrelsz != kAbsent || tables.pltrel != kAbsent;
    bool allPlt =
        tables.jmprel != kAbsent && tables.pltrelsz != kAbsent && tables.pltrel != kAbsent;
    if (anyPlt && !allPlt)
        return "is damaged: its dynamic segment names PLT relocations without all of DT_JMPREL, "
               "DT_PLTRELSZ and DT_PLTREL";
    if (allPlt && tables.pltrel != DT_REL)
        return "is damaged: its PLT relocations are not of type DT_REL";
    return "";
}

std::string CheckRelocationTable(const Image &image, const RelocationTable &table)
{
    uint64_t entries = table.size / sizeof(Elf32_Rel);
    if (table.size % sizeof(Elf32_Rel) != 0)
        return "is damaged: its " + std::string(table.name) + " hold " +
               std::to_string(table.size) + " bytes, not a whole number of entries";
    if (table.size > 0 && !image.Holds(table.address, table.size))
        return "is damaged: its " + std::string(table.name) +
               " lie outside the loaded segments' file images";
    if (table.relative != kAbsent && table.relative > entries)
        return "is damaged: its DT_RELCOUNT of " + std::to_string(table.relative) +
               " is more than its " + std::to_string(entries) + " relocations";
    return "";
}

// The bytes a relocation of this type writes at its target.
uint64_t TargetSize(uint32_t type)
{
    return type == R_386_TLS_DESC ? 8 : 4;
}

std::string CheckRelocation(const Image &image, const RelocationTable &table, uint64_t i,
                            const Elf32_Rel &relocation, uint64_t symbols)
{
    const std::string which = std::string(table.name) + " entry " + std::to_string(i);
    uint32_t type = ELF32_R_TYPE(relocation.r_info);
    if (table.relative != kAbsent && i < table.relative && type != R_386_RELATIVE)
        return "is damaged: its " + which + " is counted in DT_RELCOUNT but is not R_386_RELATIVE";
    if (ELF32_R_SYM(relocation.r_info) >= symbols)
        return "is damaged: its " + which + " names symbol " +
               std::to_string(ELF32_R_SYM(relocation.r_info)) + " of " + std::to_string(symbols);
    if (!image.Maps(relocation.r_offset, TargetSize(type)))
        return "is damaged: its " + which + " writes outside the plugin's loaded memory";
    return "";
}

// Each relocation of a table the loader applies, read before dlopen: the
// loader takes the symbol and the target of each on trust.
std::string CheckRelocationsOf(const Image &image, const RelocationTable &table, uint64_t symbols)
{
    if (table.address == kAbsent)
        return "";
    std::string problem = CheckRelocationTable(image, table);
    for (uint64_t i = 0; problem.empty() && i < table.size / sizeof(Elf32_Rel); i++) {
        Elf32_Rel relocation;
        if (!image.Read(table.address + i * sizeof relocation, &relocation, sizeof relocation))
            return "cannot be read: its " + std::string(table.name) + " are cut short";
        problem = CheckRelocation(image, table, i, relocation, symbols);
    }
    return problem;
}

// The loader asserts that DT_RELRENT is the size of an Elf32_Relr, and reads
// DT_RELRSZ without looking whether it is there.  Each even word is the
// address of a word to relocate; each odd one a bitmap of the 31 words after
// the last of them, which then moves on by as many.
std::string CheckRelativeRelocations(const Image &image, const DynamicTables &tables)
{
    if (tables.relr == kAbsent)
        return "";
    if (tables.relrsz == kAbsent || tables.relrent != sizeof(Elf32_Relr))
        return "is damaged: its DT_RELR relocations come without their size or with entries of "
               "an unknown size";
    if (tables.relrsz % sizeof(Elf32_Relr) != 0 ||
        (tables.relrsz > 0 && !image.Holds(tables.relr, tables.relrsz)))
        return "is damaged: its DT_RELR relocations lie outside the loaded segments' file images "
               "or hold part of an entry";
    constexpr uint64_t kBitmapWords = 8 * sizeof(Elf32_Relr) - 1;
    uint64_t base = 0;
    bool inside = true;
    image.EachWord(tables.relr, tables.relrsz / sizeof(Elf32_Relr), [&](uint64_t, uint32_t word) {
        for (uint64_t bit = 0; (word & 1) != 0 && bit < kBitmapWords; bit++) {
            if ((word >> (bit + 1) & 1) != 0)
                inside = inside && image.Maps(base + bit * 4, 4);
        }
        inside = inside && ((word & 1) != 0 || image.Maps(word, 4));
        base = (word & 1) != 0 ? base + kBitmapWords * 4 : uint64_t{word} + 4;
        return inside;
    });
    return inside ? ""
                  : "is damaged: a DT_RELR relocation writes outside the plugin's loaded memory";
}

std::string CheckRelocations(const Image &image, const DynamicTables &tables, uint64_t symbols)
{
    std::string problem = CheckRelocationEntries(tables);
    const RelocationTable relocations[] = {
        {"relocations", tables.rel, tables.relsz, tables.relcount},
        {"PLT relocations", tables.jmprel, tables.pltrelsz, kAbsent}};
    for (const RelocationTable &table : relocations) {
        if (problem.empty())
            problem = CheckRelocationsOf(image, table, symbols);
    }
    return problem.empty() ? CheckRelativeRelocations(image, tables) : problem;
}

// Empty when the dynamic segment, and the tables of it that the loader and
// dlsym read before any of the plugin's code runs, are sound.  The loader
// trusts them all: a dynamic segment pointing into the ELF header, say,
// crashes it inside dlopen.  A plugin with no dynamic segment is left to
// the loader, which refuses it.
std::string CheckDynamic(const PluginFile &file, const ProgramHeaders &headers)
{
    if (headers.dynamics.empty())
        return "";
    DynamicTables tables;
    std::string problem = CheckLoadOrder(headers.loads);
    if (problem.empty())
        problem = CheckRelro(headers);
    if (problem.empty())
        problem = ReadDynamic(file, headers, &tables);
    Image image(file, headers.loads);
    if (problem.empty())
        problem = CheckStringTable(image, tables);
    uint64_t symbols = 0;
    if (problem.empty())
        problem = CheckSymbols(image, tables, &symbols);
    if (problem.empty())
        problem = CheckNeeded(image, tables);
    if (problem.empty())
        problem = CheckVersionDefinitions(image, tables);
    if (problem.empty())
        problem = CheckRelocations(image, tables, symbols);
    return problem;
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
    ProgramHeaders headers;
    if (problem.empty())
        problem = ReadSegments(file, header, size, &headers);
    if (problem.empty())
        problem = CheckDynamic(file, headers);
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
    // The loader opens a file it does not find by name among those loaded,
    // and opening a FIFO waits for a writer; no such file is loaded anyway.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    void *handle = dlopen(DlopenPath(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace plughost
