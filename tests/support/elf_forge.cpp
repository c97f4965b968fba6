// Forges a 32-bit ELF shared object in memory.
#include "elf_forge.h"

#include <algorithm>

namespace elfforge
{

size_t ElfFile::FindSegment(uint32_t type) const
{
    size_t i = 0;
    while (i < Segments() && Segment(i).p_type != type)
        i++;
    return i;
}

size_t ElfFile::DynamicEntries() const
{
    size_t dynamic = FindSegment(PT_DYNAMIC);
    if (dynamic == Segments())
        return 0;
    Elf32_Phdr segment = Segment(dynamic);
    // Keeps the subtraction below from wrapping. In a file of 1000 bytes, a segment at 960 that
    // claims 80 bytes has 40 left, which is 5 entries of 8 bytes.
    if (segment.p_offset > bytes_.size())
        return 0;
    return std::min<size_t>(segment.p_filesz, bytes_.size() - segment.p_offset) / sizeof(Elf32_Dyn);
}

size_t ElfFile::DynamicOffset(size_t i) const
{
    return Segment(FindSegment(PT_DYNAMIC)).p_offset + i * sizeof(Elf32_Dyn);
}

size_t ElfFile::FindDynamic(Elf32_Sword tag) const
{
    size_t i = 0;
    while (i < DynamicEntries() && Dynamic(i).d_tag != tag)
        i++;
    return i;
}

// Tests against p_filesz, so an address in the zero-filled tail of a segment is not found. With
// p_vaddr 0x1000 and p_offset 0x200, address 0x1010 gives 0x210.
size_t ElfFile::OffsetOf(uint32_t address) const
{
    for (size_t i = 0; i < Segments(); i++) {
        Elf32_Phdr load = Segment(i);
        if (load.p_type == PT_LOAD && address >= load.p_vaddr &&
            address - load.p_vaddr < load.p_filesz)
            return load.p_offset + (address - load.p_vaddr);
    }
    return SIZE_MAX;
}

} // namespace elfforge
