// plughost against hostile input and a hostile environment: special and cut
// plugin files, endless or forged queries, and standard output that fails.
// Each gives its exit status and one clear line, never a signal or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <iterator>
#include <sstream>

#include "case_rows.h"
#include "elf_forge.h"
#include "host_test_support.h"
#include "run_program.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

enum class Output { Captured, DevFull, Closed, BrokenPipe, BrokenPipeIgnored };
enum class Input { Fed, Closed };

struct HostileCase {
    const char *name;
    std::vector<std::string> args; // after plughost; {kestrawl} and {forger} name the plugins
    std::string pattern;           // standard input: pattern repeated to inputBytes
    long long inputBytes;
    Output output;
    Input input;
    int status;
    int signal;
    std::string err;       // standard error exactly, unless errStart is set
    std::string errStart;  // what standard error starts with
    std::string outHas;    // a text standard output must hold
    std::string forbidden; // a line that must appear in neither output
};

using elfforge::ElfFile;
using hosttest::ReadFile;

// Plugin files forged from the real one, each with one flaw.  The check
// refuses those a plugin's developer meets (Cases() below); the rest are
// left to the loader, and end in the child that plughost watches
// (DeeperForgery).  The real plugin's layout: its first loaded segment holds
// the ELF header, the GNU hash table (with its three words of header before
// the bloom filter's size), the symbol and string tables and the
// relocations; its last holds the dynamic segment.
struct Forgery {
    const char *file;
    void (*change)(ElfFile *plugin);
};

void SetEntry(ElfFile *plugin, Elf32_Sword tag, Elf32_Word value)
{
    plugin->SetDynamic(plugin->FindDynamic(tag), Elf32_Dyn{tag, {value}});
}

uint32_t EntryValue(const ElfFile &plugin, Elf32_Sword tag)
{
    return plugin.Dynamic(plugin.FindDynamic(tag)).d_un.d_val;
}

template <typename Change> void ChangeSegment(ElfFile *plugin, size_t index, Change change)
{
    Elf32_Phdr segment = plugin->Segment(index);
    change(&segment);
    plugin->SetSegment(index, segment);
}

template <typename Change> void ChangeDynamicSegment(ElfFile *plugin, Change change)
{
    ChangeSegment(plugin, plugin->FindSegment(PT_DYNAMIC), change);
}

// Gives the plugin DT_RELR relocations of these words, in its note segment,
// in place of its finalizers, which a plugin can do without.
void SetRelativeWords(ElfFile *plugin, Elf32_Word entrySize, std::vector<uint32_t> words)
{
    uint32_t note = plugin->Segment(plugin->FindSegment(PT_NOTE)).p_vaddr;
    for (size_t i = 0; i < words.size(); i++)
        plugin->SetWord(note + 4 * i, words[i]);
    plugin->SetDynamic(plugin->FindDynamic(DT_FINI), Elf32_Dyn{DT_RELR, {note}});
    plugin->SetDynamic(plugin->FindDynamic(DT_FINI_ARRAY),
                       Elf32_Dyn{DT_RELRSZ, {static_cast<Elf32_Word>(4 * words.size())}});
    plugin->SetDynamic(plugin->FindDynamic(DT_FINI_ARRAYSZ), Elf32_Dyn{DT_RELRENT, {entrySize}});
}

uint32_t MemoryEnd(const ElfFile &plugin)
{
    Elf32_Phdr last = plugin.Segment(plugin.FindSegment(PT_DYNAMIC) - 1);
    return last.p_vaddr + last.p_memsz;
}

const Forgery kForgeries[] = {
    {"phoff-wraps.so",
     [](ElfFile *f) {
         Elf32_Ehdr header = f->Header();
         header.e_phoff = 0xfffffff0; // the table's end wraps to 0x110 in 32 bits
         f->SetHeader(header);
     }},
    {"offset-wraps.so",
     [](ElfFile *f) {
         ChangeSegment(f, 1, [](Elf32_Phdr *s) {
             s->p_offset = 0xfffff000; // its end wraps to 0x1000 in 32 bits
             s->p_filesz = 0x2000;
         });
     }},
    // One byte past the end of the file.
    {"one-byte-past.so",
     [](ElfFile *f) {
         ChangeSegment(f, 1, [f](Elf32_Phdr *s) {
             s->p_offset = static_cast<Elf32_Off>(f->Bytes().size());
             s->p_filesz = 1;
         });
     }},
    {"loads-overlap.so",
     [](ElfFile *f) {
         uint32_t end = f->Segment(1).p_vaddr + f->Segment(1).p_memsz;
         ChangeSegment(f, 2, [end](Elf32_Phdr *s) { s->p_vaddr = end - 8; });
     }},
    {"two-dynamic.so",
     [](ElfFile *f) {
         ChangeSegment(f, f->FindSegment(PT_NOTE), [](Elf32_Phdr *s) { s->p_type = PT_DYNAMIC; });
     }},
    {"dynamic-empty.so",
     [](ElfFile *f) { ChangeDynamicSegment(f, [](Elf32_Phdr *s) { s->p_filesz = 0; }); }},
    // The loader finds it at this address, which holds the ELF header.
    {"dynamic-at-header.so",
     [](ElfFile *f) { ChangeDynamicSegment(f, [](Elf32_Phdr *s) { s->p_vaddr = 0; }); }},
    // Read from the header's bytes too: an entry of junk, then a DT_NULL.
    {"dynamic-is-header.so",
     [](ElfFile *f) {
         ChangeDynamicSegment(f, [](Elf32_Phdr *s) {
             s->p_offset = 0;
             s->p_vaddr = 0;
         });
     }},
    {"dynamic-between-loads.so",
     [](ElfFile *f) {
         uint32_t gap = f->Segment(0).p_filesz + 8; // past the first one's file image
         ChangeDynamicSegment(f, [gap](Elf32_Phdr *s) { s->p_offset = s->p_vaddr = gap; });
     }},
    {"dynamic-past-its-load.so",
     [](ElfFile *f) {
         size_t last = f->FindSegment(PT_DYNAMIC) - 1;
         uint32_t end = f->Segment(last).p_offset + f->Segment(last).p_filesz;
         ChangeDynamicSegment(f, [end](Elf32_Phdr *s) {
             s->p_filesz = ((end - s->p_offset) / sizeof(Elf32_Dyn) + 1) * sizeof(Elf32_Dyn);
         });
     }},
    {"strtab-outside.so", [](ElfFile *f) { SetEntry(f, DT_STRTAB, 0x10000000); }},
    {"no-symbol-table.so",
     [](ElfFile *f) {
         f->SetDynamic(f->FindDynamic(DT_SYMTAB), Elf32_Dyn{DT_DEBUG, {0}});
     }},
    {"symtab-end-wraps.so", [](ElfFile *f) { SetEntry(f, DT_SYMTAB, 0xfffffff0); }},
    {"symbol-name-outside.so",
     [](ElfFile *f) {
         f->SetWord(EntryValue(*f, DT_SYMTAB) + sizeof(Elf32_Sym), EntryValue(*f, DT_STRSZ));
     }},
    {"gnu-hash-outside.so", [](ElfFile *f) { SetEntry(f, DT_GNU_HASH, 0x7ffff000); }},
    // Its buckets would follow at the table's own address in 32 bits.
    {"bloom-wraps.so", [](ElfFile *f) { f->SetWord(EntryValue(*f, DT_GNU_HASH) + 8, 0x40000000); }},
    {"bloom-of-three-words.so", [](ElfFile *f) { f->SetWord(EntryValue(*f, DT_GNU_HASH) + 8, 3); }},
    {"bucket-below-symbols.so",
     [](ElfFile *f) {
         f->SetWord(EntryValue(*f, DT_GNU_HASH) + 16 + 4 * f->Word(EntryValue(*f, DT_GNU_HASH) + 8),
                    1);
     }},
    {"verneed-unneeded-library.so",
     [](ElfFile *f) {
         uint32_t need = EntryValue(*f, DT_VERNEED);
         f->SetWord(need + 4, f->Word(need + f->Word(need + 8) + 8)); // a version's name
     }},
    {"verneed-name-outside.so",
     [](ElfFile *f) {
         uint32_t need = EntryValue(*f, DT_VERNEED);
         f->SetWord(need + f->Word(need + 8) + 8, EntryValue(*f, DT_STRSZ));
     }},
    {"verneed-link-back.so",
     [](ElfFile *f) { f->SetWord(EntryValue(*f, DT_VERNEED) + 12, 0xfffffff0); }},
    {"verneed-wraps.so", [](ElfFile *f) { SetEntry(f, DT_VERNEED, 0xfffffff8); }},
    // Read as a definition, the version need's first word names the version.
    {"verdef-name-outside.so",
     [](ElfFile *f) {
         f->SetDynamic(f->FindDynamic(DT_FINI), Elf32_Dyn{DT_VERDEF, {EntryValue(*f, DT_VERNEED)}});
     }},
    // Relocations the loader takes on trust or stops on with an assertion.
    {"rela.so",
     [](ElfFile *f) {
         f->SetDynamic(f->FindDynamic(DT_FINI), Elf32_Dyn{DT_RELA, {0}});
     }},
    {"rel-without-size.so",
     [](ElfFile *f) {
         f->SetDynamic(f->FindDynamic(DT_RELSZ), Elf32_Dyn{DT_DEBUG, {0}});
     }},
    {"relent-12.so", [](ElfFile *f) { SetEntry(f, DT_RELENT, 12); }},
    {"rel-outside.so", [](ElfFile *f) { SetEntry(f, DT_REL, 0x10000000); }},
    // Its end would be at byte 8 in 32 bits.
    {"rel-end-wraps.so",
     [](ElfFile *f) {
         SetEntry(f, DT_REL, 0xfffffff8);
         SetEntry(f, DT_RELSZ, 16);
     }},
    {"relcount-past-rels.so",
     [](ElfFile *f) { SetEntry(f, DT_RELCOUNT, EntryValue(*f, DT_RELSZ) / 8 + 1); }},
    {"relcount-not-relative.so",
     [](ElfFile *f) { SetEntry(f, DT_RELCOUNT, EntryValue(*f, DT_RELCOUNT) + 1); }},
    {"pltrel-rela.so", [](ElfFile *f) { SetEntry(f, DT_PLTREL, DT_RELA); }},
    {"no-pltrel.so",
     [](ElfFile *f) {
         f->SetDynamic(f->FindDynamic(DT_PLTREL), Elf32_Dyn{DT_DEBUG, {0}});
     }},
    {"jmprel-outside.so", [](ElfFile *f) { SetEntry(f, DT_JMPREL, f->Segment(0).p_filesz - 8); }},
    {"reloc-symbol-past.so",
     [](ElfFile *f) { f->SetWord(EntryValue(*f, DT_JMPREL) + 4, 0x10000 << 8 | R_386_JMP_SLOT); }},
    // The target's four bytes would end at byte 2 in 32 bits.
    {"reloc-target-wraps.so", [](ElfFile *f) { f->SetWord(EntryValue(*f, DT_REL), 0xfffffffe); }},
    {"reloc-target-in-no-segment.so",
     [](ElfFile *f) {
         uint32_t end = f->Segment(1).p_vaddr + f->Segment(1).p_memsz;
         f->SetWord(EntryValue(*f, DT_JMPREL), end);
     }},
    {"relrent-8.so",
     [](ElfFile *f) {
         SetRelativeWords(f, 8, {0x3ec0, 0x3ec4});
     }},
    {"relr-target-outside.so", [](ElfFile *f) { SetRelativeWords(f, 4, {0x10000000}); }},
    // The bitmap's first word is the one after the last word of memory.
    {"relr-bitmap-past-memory.so",
     [](ElfFile *f) {
         SetRelativeWords(f, 4, {MemoryEnd(*f) - 4, 0x3});
     }},
    {"relr-bitmap-inside.so",
     [](ElfFile *f) {
         SetRelativeWords(f, 4, {MemoryEnd(*f) - 8, 0x3});
     }},
    {"relr-adjacent-segments.so",
     [](ElfFile *f) {
         ChangeSegment(f, 0, [](Elf32_Phdr *s) { s->p_memsz = 0x1000; }); // up to the next one
         SetRelativeWords(f, 4, {0xffc, 0x80000003}); // the words at 0x1000 and 0x1078
     }},
    {"plt-relocations-alone.so",
     [](ElfFile *f) {
         f->SetDynamic(f->FindDynamic(DT_PLTRELSZ), Elf32_Dyn{DT_DEBUG, {0}});
         f->SetDynamic(f->FindDynamic(DT_PLTREL), Elf32_Dyn{DT_DEBUG, {0}});
     }},
    {"tls-descriptor-at-the-end.so",
     [](ElfFile *f) {
         uint32_t jmprel = EntryValue(*f, DT_JMPREL);
         f->SetWord(jmprel, MemoryEnd(*f) - 4);
         f->SetWord(jmprel + 4, (f->Word(jmprel + 4) & ~0xffu) | R_386_TLS_DESC);
     }},
    {"relro-past-memory.so",
     [](ElfFile *f) {
         ChangeSegment(f, f->FindSegment(PT_GNU_RELRO),
                       [](Elf32_Phdr *s) { s->p_memsz = 0x1000000; });
     }},
    // The last name of the version need links back to the one before it,
    // which links to it: the loader follows the two without end.
    {"verneed-cycle.so",
     [](ElfFile *f) {
         uint32_t aux = EntryValue(*f, DT_VERNEED) + f->Word(EntryValue(*f, DT_VERNEED) + 8);
         while (f->Word(aux + 12) != 0)
             aux += f->Word(aux + 12);
         f->SetWord(aux + 12, 0 - uint32_t{sizeof(Elf32_Vernaux)});
     }},
    // Sound to the check: the loader's first relocation writes into the
    // read-only ELF header.
    {"relocates-its-header.so", [](ElfFile *f) { f->SetWord(EntryValue(*f, DT_REL), 0x10); }},
};

bool HasLine(const std::string &text, const std::string &line)
{
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);) {
        if (each == line)
            return true;
    }
    return false;
}

std::string Expand(const std::string &arg)
{
    if (arg == "{kestrawl}")
        return KESTRAWL_PLUGIN_PATH;
    if (arg == "{forger}")
        return PROBE_FORGER_PLUGIN_PATH;
    return arg;
}

class Hostile : public ::testing::TestWithParam<HostileCase>
{
  protected:
    void SetUp() override
    {
        dir.Write("list/guidblocklist.txt", "76561198000000001\n");
        dir.Write("probe/probe.txt", "one\n");
        dir.Write("probe/sub/inner.txt", "x\n");
        ASSERT_EQ(mkfifo((dir.Path() + "/fifo").c_str(), 0600), 0) << std::strerror(errno);
        const std::string plugin = ReadFile(KESTRAWL_PLUGIN_PATH);
        dir.Write("cut40.so", plugin.substr(0, 40));
        dir.Write("cut2000.so", plugin.substr(0, 2000));
        for (const Forgery &forgery : kForgeries) {
            ElfFile forged(plugin);
            forgery.change(&forged);
            dir.Write(forgery.file, forged.Bytes());
        }
        // Past 2 GiB: without large-file support open() and stat() fail.
        std::string big = dir.Write("big.so", plugin);
        ASSERT_EQ(truncate(big.c_str(), 3LL << 30), 0) << std::strerror(errno);
    }

    ProgramResult Run(const HostileCase &c)
    {
        std::string script;
        if (c.output == Output::BrokenPipeIgnored)
            script += "trap '' PIPE; ";
        script += "exec \"$0\" \"$@\"";
        if (c.output == Output::DevFull)
            script += " >/dev/full";
        if (c.output == Output::Closed)
            script += " >&-";
        if (c.input == Input::Closed)
            script += " <&-";
        std::vector<std::string> argv = {"/bin/sh", "-c", script, PLUGHOST_PATH};
        for (const std::string &arg : c.args)
            argv.push_back(Expand(arg));

        ProgramSetup setup;
        setup.pattern = c.pattern;
        setup.inputBytes = c.inputBytes;
        setup.cwd = dir.Path();
        int pipeFds[2] = {-1, -1};
        bool broken = c.output == Output::BrokenPipe || c.output == Output::BrokenPipeIgnored;
        if (broken) {
            EXPECT_EQ(pipe(pipeFds), 0);
            close(pipeFds[0]); // no reader: every write gets EPIPE or SIGPIPE
            setup.stdoutFd = pipeFds[1];
        }
        ProgramResult result = RunProgram(argv, setup);
        if (broken)
            close(pipeFds[1]);
        return result;
    }

    hosttest::ScratchDir dir;
};

TEST_P(Hostile, GivesItsStatusAndOneClearLine)
{
    const HostileCase &c = GetParam();
    ProgramResult result = Run(c);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.exitCode, c.status);
    if (c.errStart.empty())
        EXPECT_EQ(hosttest::WithPlaceNumbersAsN(result.err), c.err);
    else
        EXPECT_EQ(result.err.substr(0, c.errStart.size()), c.errStart) << result.err;
    EXPECT_NE(result.out.find(c.outHas), std::string::npos) << result.out;
    EXPECT_LT(result.out.size() + result.err.size(), 4096u) << "input echoed back in full";
    if (c.output != Output::Captured && c.inputBytes > 0) {
        EXPECT_LT(result.inputSent, static_cast<unsigned long long>(c.inputBytes))
            << "queries read on after the output was lost";
    }
    if (!c.forbidden.empty()) {
        EXPECT_FALSE(HasLine(result.out, c.forbidden)) << result.out;
        EXPECT_FALSE(HasLine(result.err, c.forbidden)) << result.err;
    }
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase> &info)
{
    return info.param.name;
}

const std::vector<std::string> kSession = {"--root", "list", "{kestrawl}"};

// A forged plugin file refused, with the reason after "plugin "FILE" ", in
// full or, with startOnly, its start.
HostileCase Forged(const char *name, const std::string &file, const std::string &reason,
                   bool startOnly = false)
{
    std::string line = "plughost: plugin \"" + file + "\" " + reason;
    return {name,
            {"--root", "list", file, "1 0 A"},
            "",
            -1,
            Output::Captured,
            Input::Fed,
            3,
            0,
            startOnly ? "" : line + "\n",
            startOnly ? line : "",
            "",
            ""};
}

// An answer that needs no plugin (--help, --version), with standard output
// on /dev/full: the lost write is told, with status 4.
HostileCase AnswerToAFullOutput(const char *name, const char *option)
{
    return {name,
            {option},
            "",
            -1,
            Output::DevFull,
            Input::Fed,
            4,
            0,
            "plughost: cannot write to standard output: No space left on device\n",
            "",
            "",
            ""};
}

std::vector<std::string> Session(std::vector<std::string> queries)
{
    std::vector<std::string> args = kSession;
    args.insert(args.end(), queries.begin(), queries.end());
    return args;
}

using hosttest::kRefusedLine;
const std::string kTooLong = "too long, over 4096 bytes: ";
const std::string kLongStart = "\"" + std::string(40, 'x') + "\"...";

std::vector<HostileCase> Cases()
{
    using namespace std::string_literals;
    const long long mb = 1 << 20;
    const std::string longThenGood = std::string(5000, 'x') + "\n76561198000000001 0 A\n";
    return {
        // Plugin files that are not what they seem.
        {"PluginIsAFifo",
         {"fifo"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "plughost: plugin \"fifo\" is not a regular file\n",
         "",
         "",
         ""},
        {"PluginIsADevice",
         {"/dev/zero"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "plughost: plugin \"/dev/zero\" is not a regular file\n",
         "",
         "",
         ""},
        {"PluginCutInItsHeader",
         {"cut40.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "plughost: plugin \"cut40.so\" is truncated: 40 bytes, shorter than an ELF header\n",
         "",
         "",
         ""},
        {"PluginCutInASegment",
         {"cut2000.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "",
         "plughost: plugin \"cut2000.so\" is truncated: segment ",
         "",
         ""},
        {"PluginPast2GiB",
         {"--root", "list", "big.so", "76561198000000001 0 A"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         0,
         0,
         "",
         "",
         kRefusedLine,
         ""},
        // Plugin files forged at the edges of what the check reads: each sum
        // that would wrap in 32 bits is refused.
        Forged("ProgramHeadersEndPast4GiB", "phoff-wraps.so",
               "is truncated: its program headers end at byte 4294967568 of a ", true),
        Forged("SegmentEndsPast4GiB", "offset-wraps.so",
               "is truncated: segment 1 ends at byte 4294971392 of a ", true),
        Forged("SegmentOneBytePastTheFile", "one-byte-past.so",
               "is truncated: segment 1 ends at byte ", true),
        // Where the loader reads the dynamic segment, without looking.
        Forged("DynamicSegmentAtTheElfHeader", "dynamic-at-header.so",
               "is damaged: its dynamic segment lies outside the file image of every loaded "
               "segment"),
        Forged("DynamicSegmentBetweenLoads", "dynamic-between-loads.so",
               "is damaged: its dynamic segment lies outside the file image of every loaded "
               "segment"),
        Forged("DynamicSegmentPastItsLoad", "dynamic-past-its-load.so",
               "is damaged: its dynamic segment lies outside the file image of every loaded "
               "segment"),
        // Forgeries that could only take plughost down while the plugin was
        // loaded into its own process: the loader's refusal, and a crash of
        // the child that the parent tells.
        {"LoadedSegmentsOverlap",
         {"loads-overlap.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "plughost: cannot load plugin \"loads-overlap.so\": ./loads-overlap.so: ELF load "
         "command address/offset not page-aligned\n",
         "",
         "",
         ""},
        // The loader's protection past the plugin may cover the memory the
        // crash handler works in, and leave the line without its place.
        {"RelroPastMemory",
         {"relro-past-memory.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         -1,
         SIGSEGV,
         "",
         "plughost: the plugin crashed with SIGSEGV while loading",
         "",
         ""},
        // What the check lets through and the loader still trips on is a
        // crash while loading, named as such.
        {"LoaderCrashes",
         {"relocates-its-header.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         -1,
         SIGSEGV,
         "plughost: the plugin crashed with SIGSEGV while loading, at ld-linux.so.2+0xN, fault "
         "address 0xN\n",
         "",
         "",
         ""},
        // The loader's own stop on a version need that names a library no
        // DT_NEEDED entry names: its words, then plughost's.
        {"ForgedVersionNeed",
         {"verneed-unneeded-library.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "Inconsistency detected by ld.so: dl-version.c: 204: _dl_check_map_versions: Assertion "
         "`needed != NULL' failed!\n"
         "plughost: the system's loader stopped loading the plugin (status 127), as its own line "
         "above says\n",
         "",
         "",
         ""},
        // Nor can the check tell a loop in the tables the loader follows,
        // which the timeout of the call ends.
        {"LoaderLoops",
         {"--timeout", "0.5", "verneed-cycle.so"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         3,
         0,
         "plughost: the plugin did not return within 0.5 seconds while loading, and was killed\n",
         "",
         "",
         ""},
        // Queries of any size, and queries that try to forge the host's lines.
        {"TenMegabyteId", kSession, "9", 10 * mb, Output::Captured, Input::Fed, 1, 0,
         "plughost: line 1: " + kTooLong + "\"" + std::string(40, '9') + "\"...\n", "", "", ""},
        {"LongLinesSkipped", kSession, longThenGood,
         2 * static_cast<long long>(longThenGood.size()), Output::Captured, Input::Fed, 1, 0,
         "plughost: line 1: " + kTooLong + kLongStart + "\nplughost: line 3: " + kTooLong +
             kLongStart + "\n",
         "", "done: 2 refused, 0 allowed, 2 not understood", ""},
        {"EndlessZeros", kSession, "\0"s, 64 * mb, Output::Captured, Input::Fed, 1, 0, "",
         "plughost: line 1: " + kTooLong + "\"\\x00\\x00", "", ""},
        {"LongArgument", Session({std::string(5000, 'x')}), "", -1, Output::Captured, Input::Fed, 1,
         0, "plughost: query 1: " + kTooLong + kLongStart + "\n", "", "", ""},
        {"NameForgesALine", Session({"1 2 a\nplughost: allowed"}), "", -1, Output::Captured,
         Input::Fed, 1, 0,
         "plughost: query 1: the player name \"a\\x0Aplughost: allowed\" holds a control byte, "
         "which no player name has\n",
         "", "", "plughost: allowed"},
        {"BadFieldForgesALine", kSession, "1\nplughost: allowed 2 A\n", -1, Output::Captured,
         Input::Fed, 1, 0, "", "plughost: line 1: no Steam ID", "", "plughost: allowed"},
        {"PluginTextsForgeLines",
         {"--root", "probe", "{forger}", "1 2 x"},
         "",
         -1,
         Output::Captured,
         Input::Fed,
         0,
         0,
         "",
         "plughost: close refused",
         "plughost: refused: \"no\\\"\\x0Aplughost: allowed\\r\\x1B[1A\"\n",
         "plughost: allowed"},
        // Standard input and output that fail.
        {"InputClosed", kSession, "", -1, Output::Captured, Input::Closed, 1, 0,
         "plughost: cannot read the queries from standard input: Bad file descriptor\n", "", "",
         ""},
        {"OutputFull", Session({"1 2 A"}), "", -1, Output::DevFull, Input::Fed, 4, 0,
         "plughost: cannot write to standard output: No space left on device\n", "", "", ""},
        {"OutputFullEndsTheSession", kSession, "76561198000000001 0 A\n", 64 * mb, Output::DevFull,
         Input::Fed, 4, 0, "plughost: cannot write to standard output: No space left on device\n",
         "", "", ""},
        AnswerToAFullOutput("HelpToAFullOutput", "--help"),
        AnswerToAFullOutput("VersionToAFullOutput", "--version"),
        {"OutputClosed", Session({"1 2 A"}), "", -1, Output::Closed, Input::Fed, 4, 0,
         "plughost: cannot write to standard output: Bad file descriptor\n", "", "", ""},
        {"ReaderGoneSigpipeIgnored", Session({"1 2 A"}), "", -1, Output::BrokenPipeIgnored,
         Input::Fed, 4, 0, "plughost: cannot write to standard output: Broken pipe\n", "", "", ""},
        // SIGPIPE keeps its default action: the program ends as any other
        // writer to a pipe without reader does.
        {"ReaderGone", Session({"1 2 A"}), "", -1, Output::BrokenPipe, Input::Fed, -1, SIGPIPE, "",
         "", "", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Plughost, Hostile, ::testing::ValuesIn(Cases()), CaseName);

// A flaw in the tables the loader reads, which the check leaves to it:
// plughost ends with one line on standard error, by the loader's refusal
// (status 3), the loader's stop on an assertion of its own (status 3, the
// loader's line and plughost's after it), or the plugin's crash
// reported and then raised.  Never silence, a hang or a run to the
// end.
class DeeperForgery : public ::testing::TestWithParam<const char *>
{
  protected:
    void SetUp() override
    {
        dir.Write("list/guidblocklist.txt", "76561198000000001\n");
        const Forgery *forgery =
            std::find_if(std::begin(kForgeries), std::end(kForgeries),
                         [](const Forgery &f) { return std::strcmp(f.file, GetParam()) == 0; });
        ASSERT_NE(forgery, std::end(kForgeries)) << GetParam();
        ElfFile forged(ReadFile(KESTRAWL_PLUGIN_PATH));
        forgery->change(&forged);
        dir.Write(GetParam(), forged.Bytes());
    }

    hosttest::ScratchDir dir;
};

bool StartsWith(const std::string &text, const std::string &start)
{
    return text.rfind(start, 0) == 0;
}

TEST_P(DeeperForgery, EndsInARefusalOrACrashReport)
{
    const std::string file = GetParam();
    ProgramSetup setup;
    setup.cwd = dir.Path();
    ProgramResult result = RunProgram({PLUGHOST_PATH, "--root", "list", file, "1 0 A"}, setup);
    const std::string &err = result.err;
    ASSERT_FALSE(err.empty()) << "silence, status " << result.exitCode;
    ASSERT_EQ(err.back(), '\n') << err;
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    const bool oneLine = last.size() == err.size();
    const bool refused = oneLine && result.exitCode == 3 &&
                         (StartsWith(err, "plughost: cannot load plugin \"" + file + "\": ") ||
                          StartsWith(err, "plughost: plugin \"" + file + "\" does not export "));
    // The loader's own line, and plughost's after it.
    const bool stopped =
        result.exitCode == 3 && StartsWith(err, "Inconsistency detected by ld.so: ") &&
        err.find('\n') == err.size() - last.size() - 1 &&
        last == "plughost: the system's loader stopped loading the plugin (status 127), as its "
                "own line above says\n";
    const bool crashed = oneLine && result.signal != 0 &&
                         StartsWith(err, std::string("plughost: the plugin crashed with SIG") +
                                             sigabbrev_np(result.signal) + " ");
    EXPECT_TRUE(refused || stopped || crashed)
        << "status " << result.exitCode << ", signal " << result.signal << ": " << err;
}

INSTANTIATE_TEST_SUITE_P(
    Plughost, DeeperForgery,
    ::testing::Values(
        "two-dynamic.so", "dynamic-empty.so", "dynamic-is-header.so", "strtab-outside.so",
        "no-symbol-table.so", "symtab-end-wraps.so", "symbol-name-outside.so",
        "gnu-hash-outside.so", "bloom-wraps.so", "bloom-of-three-words.so",
        "bucket-below-symbols.so", "verneed-unneeded-library.so", "verneed-name-outside.so",
        "verneed-link-back.so", "verneed-wraps.so", "verdef-name-outside.so", "rela.so",
        "rel-without-size.so", "relent-12.so", "rel-outside.so", "rel-end-wraps.so",
        "relcount-past-rels.so", "relcount-not-relative.so", "pltrel-rela.so", "no-pltrel.so",
        "jmprel-outside.so", "reloc-symbol-past.so", "reloc-target-wraps.so",
        "reloc-target-in-no-segment.so", "relrent-8.so", "relr-target-outside.so",
        "relr-bitmap-past-memory.so", "relr-bitmap-inside.so", "relr-adjacent-segments.so",
        "plt-relocations-alone.so", "tls-descriptor-at-the-end.so", "relocates-its-header.so"),
    [](const ::testing::TestParamInfo<const char *> &each) {
        std::string name;
        for (const char *c = each.param; *c != '.'; c++)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

} // namespace

namespace
{

// Several hundred megabytes without a line end, and as many in lines of a
// megabyte each: both end as "too long" lines read past, never stored, so the
// peak stays near the program's size at rest rather than the input's.
TEST(PlughostMemory, StaysBoundedOnHugeLines)
{
    hosttest::ScratchDir dir;
    dir.Write("guidblocklist.txt", "76561198000000001\n");
    const long long total = 256LL << 20;
    const std::vector<std::string> argv = {PLUGHOST_PATH, "--root", dir.Path(),
                                           KESTRAWL_PLUGIN_PATH};
    ProgramSetup small;
    small.pattern = "76561198000000002 0 A\n";
    ProgramResult rest = RunProgram(argv, small);
    ASSERT_EQ(rest.exitCode, 0) << rest.err;

    for (const std::string &pattern : {std::string(1, '\0'), std::string(1 << 20, '7') + "\n"}) {
        ProgramSetup huge;
        huge.pattern = pattern;
        huge.inputBytes = total;
        ProgramResult result = RunProgram(argv, huge);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("plughost: line 1: too long", 0), 0u) << result.err;
        EXPECT_LT(result.peakKb, rest.peakKb + 8 * 1024)
            << "peak " << result.peakKb << " kB against " << rest.peakKb << " kB at rest";
    }
}

} // namespace
