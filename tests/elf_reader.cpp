// Reads what the dynamic loader sees of a 32-bit ELF shared object.
#include "elf_reader.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// Copies one record out of the file, or returns false and leaves *out alone when it does not fit.
// The offset is compared first so that the subtraction cannot wrap: with 100 bytes, a 4-byte read
// at 98 finds 2 left and fails. memcpy also allows offsets that are not aligned for T.
template <typename T> bool ReadAt(const Bytes &file, size_t offset, T *out)
{
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

// Returns "" for an index outside the table or a table that runs past the file. strnlen stops at
// the table's end when a string has no terminator.
std::string StringAt(const Bytes &file, const Elf32_Shdr &strtab, Elf32_Word index)
{
    size_t begin = strtab.sh_offset + index;
    size_t end = strtab.sh_offset + strtab.sh_size;
    if (index >= strtab.sh_size || end > file.size())
        return "";
    const char *p = reinterpret_cast<const char *>(file.data() + begin);
    return std::string(p, strnlen(p, end - begin));
}

bool ReadSections(const Bytes &file, const Elf32_Ehdr &eh, std::vector<Elf32_Shdr> *sections)
{
    for (unsigned i = 0; i < eh.e_shnum; i++) {
        Elf32_Shdr sh;
        // Steps by the entry size the header states, not by sizeof, and fails as a whole if one
        // header is cut off. No sections at all is a success with an empty list.
        if (!ReadAt(file, eh.e_shoff + size_t{i} * eh.e_shentsize, &sh))
            return false;
        sections->push_back(sh);
    }
    return true;
}

// Version index (as .gnu.version holds it) -> version name.
using VersionNames = std::map<unsigned, std::string>;

// The chain of Elf32_Verneed records, each followed by its chain of
// Elf32_Vernaux records; the counts bound both walks against a looping file.
VersionNames ReadVersionNeeds(const Bytes &file, const std::vector<Elf32_Shdr> &sections,
                              const Elf32_Shdr &verneed, ElfDynamicInfo *info)
{
    VersionNames names;
    // sh_link is the index of the string table that goes with this section; at() throws
    // std::out_of_range if there is no such section.
    const Elf32_Shdr &strtab = sections.at(verneed.sh_link);
    size_t at = verneed.sh_offset;
    for (unsigned n = 0; n < verneed.sh_info; n++) {
        Elf32_Verneed need;
        if (!ReadAt(file, at, &need))
            break;
        std::set<std::string> &versions = info->versionNeeds[StringAt(file, strtab, need.vn_file)];
        // vn_aux, vna_next and vn_next are byte distances from the record that holds them, not
        // from the start of the section.
        size_t auxAt = at + need.vn_aux;
        for (unsigned a = 0; a < need.vn_cnt; a++) {
            Elf32_Vernaux aux;
            if (!ReadAt(file, auxAt, &aux))
                break;
            std::string name = StringAt(file, strtab, aux.vna_name);
            versions.insert(name);
            names[aux.vna_other] = name;
            // A vna_next of 0 reads the same record again until vn_cnt runs out, which changes
            // nothing, as the set and the map already hold it.
            auxAt += aux.vna_next;
        }
        if (need.vn_next == 0)
            break;
        at += need.vn_next;
    }
    return names;
}

// The version of dynamic symbol i, or "" when it has none of the needed ones.
std::string VersionOf(const Bytes &file, const Elf32_Shdr *versym, const VersionNames &names,
                      size_t i)
{
    // .gnu.version runs parallel to the dynamic symbols with two bytes for each, so the entry of
    // symbol 5 is at byte 10.
    Elf32_Half index;
    if (versym == nullptr || !ReadAt(file, versym->sh_offset + i * sizeof index, &index))
        return "";
    // 0x8003 becomes 3. The reserved indexes 0 (local) and 1 (global) name no needed version and
    // end up as "".
    auto it = names.find(index & 0x7fffu); // the top bit only marks it hidden
    return it == names.end() ? "" : it->second;
}

void ReadSymbols(const Bytes &file, const std::vector<Elf32_Shdr> &sections,
                 const Elf32_Shdr &symtab, const Elf32_Shdr *versym, const VersionNames &versions,
                 ElfDynamicInfo *info)
{
    const Elf32_Shdr &strtab = sections.at(symtab.sh_link);
    // An entry size of zero would divide by zero; it counts as no symbols.
    size_t count = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
    // Entry 0 of an ELF symbol table is a reserved null symbol.
    for (size_t i = 1; i < count; i++) {
        Elf32_Sym sym;
        if (!ReadAt(file, symtab.sh_offset + i * symtab.sh_entsize, &sym))
            return;
        std::string name = StringAt(file, strtab, sym.st_name);
        if (name.empty())
            continue;
        // An undefined section index means the symbol has to come from another object, which makes
        // it an import.
        if (sym.st_shndx == SHN_UNDEF) {
            info->imported.insert(name);
            if (ELF32_ST_BIND(sym.st_info) == STB_WEAK)
                info->weakImports.insert(name);
            std::string version = VersionOf(file, versym, versions, i);
            if (!version.empty())
                info->importVersions[name] = version;
        } else if (ELF32_ST_BIND(sym.st_info) != STB_LOCAL) {
            info->defined.insert(name);
        }
    }
}

void ReadDynamic(const Bytes &file, const std::vector<Elf32_Shdr> &sections,
                 const Elf32_Shdr &dynamic, ElfDynamicInfo *info)
{
    const Elf32_Shdr &strtab = sections.at(dynamic.sh_link);
    for (size_t off = 0; off + sizeof(Elf32_Dyn) <= dynamic.sh_size; off += sizeof(Elf32_Dyn)) {
        Elf32_Dyn dyn;
        // DT_NULL ends the table, even where the section has room for more entries after it.
        if (!ReadAt(file, dynamic.sh_offset + off, &dyn) || dyn.d_tag == DT_NULL)
            return;
        if (dyn.d_tag == DT_NEEDED)
            info->needed.insert(StringAt(file, strtab, dyn.d_un.d_val));
        // Linkers record immediate binding as a tag of its own or as a bit in either flags entry,
        // so all three are looked at.
        if (dyn.d_tag == DT_BIND_NOW || (dyn.d_tag == DT_FLAGS && (dyn.d_un.d_val & DF_BIND_NOW)) ||
            (dyn.d_tag == DT_FLAGS_1 && (dyn.d_un.d_val & DF_1_NOW)))
            info->bindNow = true;
        if (dyn.d_tag == DT_TEXTREL || (dyn.d_tag == DT_FLAGS && (dyn.d_un.d_val & DF_TEXTREL)))
            info->hasTextRelocations = true;
    }
}

void ReadSegments(const Bytes &file, const Elf32_Ehdr &eh, ElfDynamicInfo *info)
{
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        Elf32_Phdr ph;
        if (!ReadAt(file, eh.e_phoff + size_t{i} * eh.e_phentsize, &ph))
            return;
        if (ph.p_type == PT_GNU_RELRO)
            info->hasRelro = true;
        // Without a PT_GNU_STACK header the field keeps the value it came with.
        if (ph.p_type == PT_GNU_STACK)
            info->stackExecutable = (ph.p_flags & PF_X) != 0;
    }
}

} // namespace

// Expects a fresh info: sets are added to and most flags are only ever turned on. On failure
// *error says why, and info may be partly filled.
bool ReadElfDynamicInfo(const std::string &path, ElfDynamicInfo *info, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Elf32_Ehdr eh;
    // An empty or very short file fails the read and gets the same message as one with the wrong
    // magic bytes.
    if (!ReadAt(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        *error = path + " is not an ELF file";
        return false;
    }
    info->elf32 = eh.e_ident[EI_CLASS] == ELFCLASS32;
    info->littleEndian = eh.e_ident[EI_DATA] == ELFDATA2LSB;
    info->machine = eh.e_machine;
    info->type = eh.e_type;
    // The fields stored above sit at the same place in 32-bit and 64-bit headers; what follows
    // does not, so reading goes no further.
    if (!info->elf32) {
        *error = path + " is not ELF32";
        return false;
    }

    std::vector<Elf32_Shdr> sections;
    if (!ReadSections(file, eh, &sections)) {
        *error = path + " has a truncated section table";
        return false;
    }
    VersionNames versions;
    const Elf32_Shdr *versym = nullptr;
    // Versions are gathered in a pass of their own because the symbol table may stand before the
    // version sections. versym points into sections, which must not grow from here on.
    for (const Elf32_Shdr &sh : sections) {
        if (sh.sh_type == SHT_GNU_verneed)
            versions = ReadVersionNeeds(file, sections, sh, info);
        if (sh.sh_type == SHT_GNU_versym)
            versym = &sh;
    }
    for (const Elf32_Shdr &sh : sections) {
        if (sh.sh_type == SHT_DYNSYM)
            ReadSymbols(file, sections, sh, versym, versions, info);
        if (sh.sh_type == SHT_DYNAMIC)
            ReadDynamic(file, sections, sh, info);
    }
    ReadSegments(file, eh, info);
    return true;
}

// Turns GLIBC_2.3.4 into {2, 3, 4}. Names with another prefix, or with anything but numbers and
// dots after it, give an empty vector: GLIBC_PRIVATE stops at the P.
std::vector<int> GlibcVersion(const std::string &name)
{
    const std::string prefix = "GLIBC_";
    if (name.rfind(prefix, 0) != 0)
        return {};
    std::vector<int> parts;
    const char *p = name.c_str() + prefix.size();
    while (*p >= '0' && *p <= '9') {
        int part = 0;
        while (*p >= '0' && *p <= '9')
            part = part * 10 + (*p++ - '0');
        parts.push_back(part);
        if (*p == '.')
            p++;
    }
    return *p == '\0' ? parts : std::vector<int>{};
}

std::vector<int> HighestGlibcNeeded(const ElfDynamicInfo &info)
{
    std::vector<int> highest;
    for (const auto &entry : info.versionNeeds) {
        // The empty vector is the lowest value, so names that are not public versions cannot win,
        // and with no versions at all the result stays empty.
        for (const std::string &version : entry.second)
            highest = std::max(highest, GlibcVersion(version));
    }
    return highest;
}
