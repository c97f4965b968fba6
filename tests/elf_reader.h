// Reads what the dynamic loader sees of a 32-bit ELF shared object: its
// dynamic symbols, the libraries it needs and its hardening markers.
#pragma once

#include <set>
#include <string>

struct ElfDynamicInfo {
    bool elf32 = false;
    bool littleEndian = false;
    unsigned machine = 0;
    unsigned type = 0;
    std::set<std::string> defined;  // dynamic symbols the object provides
    std::set<std::string> imported; // dynamic symbols it leaves undefined
    std::set<std::string> weakImports;
    std::set<std::string> needed; // DT_NEEDED
    bool hasRelro = false;
    bool bindNow = false;
    bool stackExecutable = true; // no PT_GNU_STACK means an executable stack
    bool hasTextRelocations = false;
};

// Reads path; on failure returns false and says why in *error.
bool ReadElfDynamicInfo(const std::string &path, ElfDynamicInfo *info, std::string *error);
