// Reads what the dynamic loader sees of a 32-bit ELF shared object: its
// dynamic symbols, the libraries and symbol versions it needs and its
// hardening markers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct ElfDynamicInfo {
    bool elf32 = false;
    bool littleEndian = false;
    unsigned machine = 0;
    unsigned type = 0;
    std::set<std::string> defined;  // dynamic symbols the object provides
    std::set<std::string> imported; // dynamic symbols it leaves undefined
    std::set<std::string> weakImports;
    std::set<std::string> needed; // DT_NEEDED
    // .gnu.version_r: each library's versions that must be there for the
    // object to load, e.g. "libc.so.6" -> {"GLIBC_2.0", "GLIBC_2.4"}.
    std::map<std::string, std::set<std::string>> versionNeeds;
    // .gnu.version: the version each versioned import binds to.
    std::map<std::string, std::string> importVersions;
    bool hasRelro = false;
    bool bindNow = false;
    bool stackExecutable = true; // no PT_GNU_STACK means an executable stack
    bool hasTextRelocations = false;
};

// Reads path; on failure returns false and says why in *error.
bool ReadElfDynamicInfo(const std::string &path, ElfDynamicInfo *info, std::string *error);

// "GLIBC_2.3.4" -> {2, 3, 4}, ordered as the versions are; any other name,
// GLIBC_PRIVATE included, -> {}.
std::vector<int> GlibcVersion(const std::string &name);

// The highest glibc version among what the object needs; {} for none.
std::vector<int> HighestGlibcNeeded(const ElfDynamicInfo &info);
