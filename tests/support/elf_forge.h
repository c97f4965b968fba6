// Forges a 32-bit ELF shared object in memory: its header, program headers,
// dynamic entries and the bytes at an address, for tests and fuzzers that
// hand the host plugin files a broken linker or an attacker could write.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace elfforge
{

class ElfFile
{
  public:
    // bytes must hold a whole ELF header and program header table.
    explicit ElfFile(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::string &Bytes() const { return bytes_; }

    Elf32_Ehdr Header() const { return Get<Elf32_Ehdr>(0); }
    void SetHeader(const Elf32_Ehdr &header) { Put(0, header); }

    size_t Segments() const { return Header().e_phnum; }
    Elf32_Phdr Segment(size_t i) const { return Get<Elf32_Phdr>(SegmentOffset(i)); }
    void SetSegment(size_t i, const Elf32_Phdr &segment) { Put(SegmentOffset(i), segment); }
    // The index of the first segment of type p_type; Segments() when none.
    size_t FindSegment(uint32_t type) const;

    // The entries of the dynamic segment, as many as its size holds within
    // the file.
    size_t DynamicEntries() const;
    Elf32_Dyn Dynamic(size_t i) const { return Get<Elf32_Dyn>(DynamicOffset(i)); }
    void SetDynamic(size_t i, const Elf32_Dyn &entry) { Put(DynamicOffset(i), entry); }
    // The index of the first entry with d_tag tag; DynamicEntries() when none.
    size_t FindDynamic(Elf32_Sword tag) const;

    // The file offset of a virtual address in a loaded segment's file
    // image; SIZE_MAX when none holds it.
    size_t OffsetOf(uint32_t address) const;
    uint32_t Word(uint32_t address) const { return Get<uint32_t>(OffsetOf(address)); }
    void SetWord(uint32_t address, uint32_t value) { Put(OffsetOf(address), value); }

    // The object of type T at a file offset; reads past the end give zeros,
    // writes past it are dropped.
    template <typename T> T Get(size_t offset) const
    {
        T value{};
        if (offset <= bytes_.size() && bytes_.size() - offset >= sizeof value)
            bytes_.copy(reinterpret_cast<char *>(&value), sizeof value, offset);
        return value;
    }
    template <typename T> void Put(size_t offset, const T &value)
    {
        if (offset <= bytes_.size() && bytes_.size() - offset >= sizeof value)
            bytes_.replace(offset, sizeof value, reinterpret_cast<const char *>(&value),
                           sizeof value);
    }

  private:
    size_t SegmentOffset(size_t i) const { return Header().e_phoff + i * sizeof(Elf32_Phdr); }
    size_t DynamicOffset(size_t i) const;

    std::string bytes_;
};

} // namespace elfforge
