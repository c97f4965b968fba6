// The plughost program end to end: each run's whole standard output, standard
// error and exit status, with the real plugin, the probe plugin and bad input.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "case_rows.h"
#include "command_line.h"
#include "console_lines.h"
#include "elf_reader.h"
#include "host_services.h"
#include "host_test_support.h"
#include "run_program.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

using hosttest::ReadFile;

// Runs plughost with args in cwd, input on its standard input.
ProgramResult RunPlughost(std::vector<std::string> args, const std::string &cwd,
                          const std::string &input = "")
{
    // The program's path goes in front because RunProgram takes the whole argument list, the
    // program itself first. args is a parameter by value, so the caller's list keeps its own
    // contents. A caller passes what follows the program name and nothing else.
    args.insert(args.begin(), PLUGHOST_PATH);
    // The order changes here: this function takes cwd before input, RunProgram takes input before
    // cwd. Both are strings, so two swapped arguments would still compile, and the run would start
    // in a folder named after its queries.
    return RunProgram(args, input, cwd);
}

// Replaces each {name} in text with the path of that built plugin, and
// {version} with what plughost --version prints.
std::string Expand(std::string text)
{
    // The map is built at the first call and kept for the later ones. Each key includes its
    // closing brace, so "{probe}" does not match inside "{probe_v3}" or "{probes}", and the order
    // in which the map hands out its keys makes no difference to the result.
    static const std::map<std::string, std::string> paths = {
        {"{kestrawl}", KESTRAWL_PLUGIN_PATH},
        {"{probe}", PROBE_PLUGIN_PATH},
        {"{probe_v3}", PROBE_V3_PLUGIN_PATH},
        {"{probe_noinfo}", PROBE_NOINFO_PLUGIN_PATH},
        {"{probe_noinit}", PROBE_NOINIT_PLUGIN_PATH},
        {"{probe_nohook}", PROBE_NOHOOK_PLUGIN_PATH},
        {"{probe_unresolved}", PROBE_UNRESOLVED_PLUGIN_PATH},
        {"{probe_initfails}", PROBE_INITFAILS_PLUGIN_PATH},
        {"{version}", hosttest::ExpectedVersionText("plughost")},
        {"{probes}", PROBE_DIR},
    };
    for (const auto &[name, path] : paths) {
        // The search goes on from the place of the last replacement, not from past it, so the text
        // just put in is searched again. That ends as long as no path contains its own
        // placeholder. With "{probe} {probe}" the first round replaces the name at 0 and the
        // second finds the one after the path.
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), path);
    }
    // Text without one of the ten names comes back as it was, braces included. The expected output
    // of a transcript case relies on this: its line {"event":"answer",...} starts with a brace and
    // has to pass through untouched.
    return text;
}

// The working directory of every run: list files, the probe's files and
// files that are no plugin.
class PlughostRun : public ::testing::Test
{
  protected:
    // googletest makes a new fixture object for each test, so each one gets these files afresh and
    // may add its own, as OwnLoopingProbe does. The names are relative to dir, which Run uses as
    // the working directory; that is why cases can say "list", "empty" or "notelf.txt" without a
    // path.
    void SetUp() override
    {
        // Five lines that yield two entries: a comment, an ID ended by CR LF, an empty line, and
        // an ID with blanks before it and a tab after it. The "Loaded 2 blocked GUIDs" in
        // kKestrawlStart counts on this, so an entry added here changes the expected output of the
        // cases with the root "list".
        dir.Write("list/guidblocklist.txt",
                  "# blocked\n76561198000000001\r\n\n  76561198000000002\t\n");
        // A root that exists but holds nothing, so plughost accepts it and each open of a plain
        // name in it fails with "No such file or directory". It needs a call of its own because no
        // file is written into it.
        dir.MakeDir("empty");
        // The line lengths are the results the probe reports in kProbeInitOut: "one" with CR LF is
        // 5 bytes, "this line is long" with its LF is 18, the empty line is 1, and "last", which
        // has no LF, is 4. The second is longer than the probe's buffer: 'this li' is all that is
        // delivered, yet the result is still 18.
        dir.Write("probe/probe.txt", "one\r\nthis line is long\n\nlast");
        // Writing this file also makes probe/sub a directory. The probe uses both: opening 'sub'
        // must fail with "Is a directory", and opening 'sub/inner.txt' must succeed.
        dir.Write("probe/sub/inner.txt", "x\n");
        // These six bytes are fewer than an ELF header has, yet the expected message is "is not an
        // ELF file" and not "is truncated". The case therefore also fixes which of the two checks
        // speaks first.
        dir.Write("notelf.txt", "hello\n");
        dir.Write("elf64.so", ElfHeader('\x02', 1, 3, 0x3e)); // 64-bit x86 shared object
        dir.Write("exec32.so", ElfHeader('\x01', 1, 2, 3));   // 32-bit x86 executable
        dir.Write("arm32.so", ElfHeader('\x01', 1, 3, 40));   // 32-bit ARM shared object
        dir.Write("msb32.so", ElfHeader('\x01', 2, 3, 3));    // big-endian
        // The first 40 bytes of a header that is right in class, byte order, type and machine.
        // Length is its one defect: a 32-bit ELF header has 52 bytes, so the message must be the
        // one about a truncated file.
        dir.Write("short.so", ElfHeader('\x01', 1, 3, 3).substr(0, 40));
        // The braces set every field to zero before the three below are filled in, so p_offset is
        // 0 and the segment ends at byte 0 + 4096. The file has 52 bytes of header and 32 of
        // program header, 84 in all, which gives the "ends at byte 4096 of a 84-byte file" in the
        // expected error.
        Elf32_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_filesz = 4096; // of an 84-byte file
        load.p_memsz = 4096;
        dir.Write("cutseg.so", WithProgramHeaders(load, 1));
        // Two headers of 32 bytes after the 52 of the ELF header would end at byte 116, past the
        // file's 84. Its first segment is cut short as well, as in cutseg.so, so the expected
        // message about the program headers holds only while their table is checked before the
        // segments.
        dir.Write("cutphdr.so", WithProgramHeaders(load, 2)); // the second one is missing
    }

    // The start of an ELF file of this class, byte order, type and machine,
    // enough for any ELF check.
    static std::string ElfHeader(char elfClass, char data, char type, char machine)
    {
        // 64 bytes are the full size of a 64-bit ELF header and more than the 52 of a 32-bit one,
        // so neither class is refused for its length. Fields not set below stay zero, among them
        // the number of program headers.
        std::string header(64, '\0');
        // The magic is written as two literals because a hex escape takes as many hex digits as
        // follow it: in one literal the E of ELF would be read as part of the escape. The four
        // characters replace exactly the four zeros at the start, so the header keeps its length.
        header.replace(0, 4,
                       "\x7f"
                       "ELF");
        // Bytes 4 and 5 are the ELF class, 1 for 32-bit and 2 for 64-bit, and the byte order, 1
        // for little-endian and 2 for big-endian. Both are single bytes, so they read the same
        // whatever byte order the rest of the header has.
        header[4] = elfClass;
        header[5] = data;
        header[6] = 1; // EV_CURRENT
        // e_type and e_machine are 16-bit fields at offsets 16 and 18. Setting their first byte
        // gives the value itself in a little-endian file: 3 at offset 16 is ET_DYN, 2 is ET_EXEC,
        // and 3 at offset 18 is EM_386. The second byte of each stays zero, which suffices for the
        // values used here.
        header[16] = type;
        header[18] = machine;
        return header;
    }

    // A 32-bit x86 shared object's header followed by one program header,
    // whose number the header gives as count.
    static std::string WithProgramHeaders(const Elf32_Phdr &segment, uint16_t count)
    {
        Elf32_Ehdr header;
        std::string start = ElfHeader('\x01', 1, 3, 3);
        // Copies the first 52 of the 64 bytes and so sets every field of header, which was left
        // uninitialized until now. memcpy is used rather than a cast of the string's bytes because
        // they need not be aligned for the struct.
        std::memcpy(&header, start.data(), sizeof header);
        // The program header table starts right behind the ELF header, at byte 52, where the
        // second memcpy below puts the segment. The three fields and that copy must agree, or a
        // check would fail for another reason than the one the case is about.
        header.e_phoff = sizeof header;
        header.e_phentsize = sizeof segment;
        header.e_phnum = count;
        // There is room for one program header whatever count says. That difference is the point
        // of the parameter: a count of 1 describes the file truly, a count of 2 promises 32 bytes
        // that do not exist.
        std::string file(sizeof header + sizeof segment, '\0');
        std::memcpy(file.data(), &header, sizeof header);
        std::memcpy(&file[sizeof header], &segment, sizeof segment);
        return file;
    }

    // The plugin's path and the queries go through Expand alike, so a case can write "{probe}" or
    // "{probes}/name.so". The input is passed on as it stands. Tests that need another program in
    // front, a merged pipe or their own descriptor call RunProgram themselves and expand by hand.
    ProgramResult Run(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::vector<std::string> expanded;
        for (const std::string &arg : args)
            expanded.push_back(Expand(arg));
        return RunPlughost(expanded, dir.Path(), input);
    }

    // Files are created in it before the run and the run has it as its working directory, so it
    // must outlive the call of plughost. As a member it lasts for the whole test, including code
    // that looks for leftover processes after the run.
    hosttest::ScratchDir dir;
};

// One run and all that is expected of it. The suites Kestrawl, Probe, Strict, Faults, BadInput and
// Answers are all rows of this type. Rows are filled by position, so a new member belongs at the
// end and needs a default, as signal has; anywhere else it would shift the values of every
// existing row.
struct RunCase {
    // Becomes the last part of the test's name. googletest accepts letters, digits and underscores
    // there, and no two rows of one suite may share a name.
    const char *name;
    std::vector<std::string> args;
    std::string input;
    int status; // -1 when it ends by signal
    // The whole of standard output, not a part of it. Placeholders in it are expanded before the
    // comparison, and nothing else is, so a changed blank or a missing line fails the case.
    std::string out;
    // The whole of standard error, with the numbers that differ from run to run written as N. A
    // crash is therefore expected "at probe_segv_init_plugin.so+0xN, fault address 0xN".
    std::string err;
    // Zero for a run that ends by exiting, which most rows leave to the default. A row with a
    // signal here has -1 as its status, and the test checks both.
    int signal = 0;
};

// Takes the files and Run from PlughostRun and adds a RunCase as parameter. It uses
// WithParamInterface rather than TestWithParam because the fixture is a googletest Test already
// and may not inherit from it twice.
class PlughostCase : public PlughostRun, public ::testing::WithParamInterface<RunCase>
{
};

// Every row of the RunCase suites goes through this one body, so a change here changes what all of
// them check. The four expectations do not stop at the first failure: a run that ends wrongly
// still shows both of its streams.
TEST_P(PlughostCase, PrintsExactlyThis)
{
    const RunCase &c = GetParam();
    ProgramResult result = Run(c.args, c.input);
    // Signal and exit status are compared apart, so an end by SIGSEGV cannot pass for an exit with
    // some status. For a crash, the row wants the signal from plughost itself, not just a message
    // about the plugin's.
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.exitCode, c.status);
    EXPECT_EQ(result.out, Expand(c.out));
    // The run's text gets its place numbers turned into N, and the row's text gets its
    // placeholders filled in. The two conversions go in opposite directions, so each belongs to
    // its own side. Standard output is compared without the first one, since the places of crashes
    // are told on standard error.
    EXPECT_EQ(hosttest::WithPlaceNumbersAsN(result.err), Expand(c.err));
}

// Handed to each RunCase suite as its name generator. Without it googletest would number the rows,
// and a row put in the middle would rename all that follow it.
std::string CaseName(const ::testing::TestParamInfo<RunCase> &info)
{
    return info.param.name;
}

// ---- Sessions with the real plugin --------------------------------------------------

const std::string kKestrawlStart =
    "plughost: plugin \"Kestrawl\" version 1.0, for plugin handler version 4.0\n"
    "plughost: description: \"Blocks players by GUID before map load\"\n"
    "[Kestrawl] Loading blocklist from 'guidblocklist.txt'...\n"
    "[Kestrawl] Loaded 2 blocked GUIDs\n"
    "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n";

using hosttest::kRefusedLine;

INSTANTIATE_TEST_SUITE_P(
    Kestrawl, PlughostCase,
    ::testing::Values(
        RunCase{
            "QueriesFromArguments",
            {"--root", "list", "{kestrawl}", "76561198000000001 1 Alice", "2 76561198000000002 Bob",
             "3 4 Carol"},
            "",
            0,
            kKestrawlStart +
                "plughost: ban query: player \"Alice\", player ID 76561198000000001, Steam ID 1\n"
                "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n" +
                kRefusedLine +
                "plughost: ban query: player \"Bob\", player ID 2, Steam ID 76561198000000002\n"
                "[Kestrawl] Blocked player 'Bob' (SteamID: 76561198000000002)\n" +
                kRefusedLine +
                "plughost: ban query: player \"Carol\", player ID 3, Steam ID 4\n"
                "plughost: allowed\n"
                "plughost: done: 2 refused, 1 allowed\n",
            ""},
        RunCase{
            "QueriesFromInputWithBadLines",
            {"--reason-size", "10", "--root", "list", "{kestrawl}"},
            "# comment\n"
            "76561198000000001 0 Alice\r\n"
            "\n"
            "12x 0 Bad\n"
            "18446744073709551616 0 Big\n"
            "1\n"
            "1 2 123456789012345678901234567890123\n"
            "3 76561198000000002 Dave",
            1,
            kKestrawlStart +
                "plughost: ban query: player \"Alice\", player ID 76561198000000001, Steam ID 0\n"
                "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n"
                "plughost: refused: \"You are b\"\n"
                "plughost: ban query: player \"Dave\", player ID 3, Steam ID 76561198000000002\n"
                "[Kestrawl] Blocked player 'Dave' (SteamID: 76561198000000002)\n"
                "plughost: refused: \"You are b\"\n"
                "plughost: done: 2 refused, 0 allowed, 4 not understood\n",
            "plughost: line 4: player ID \"12x\" is not an unsigned decimal number\n"
            "plughost: line 5: player ID \"18446744073709551616\" does not fit in 64 bits\n"
            "plughost: line 6: no Steam ID (a query is PLAYERID STEAMID NAME)\n"
            "plughost: line 7: the player name has 33 bytes; at most 32 fit in the ban "
            "record\n"},
        RunCase{"OneByteReasonAndABadArgument",
                {"--root", "list", "--reason-size", "1", "{kestrawl}", "76561198000000001 0 A",
                 "x 0 B"},
                "",
                1,
                kKestrawlStart +
                    "plughost: ban query: player \"A\", player ID 76561198000000001, Steam ID 0\n"
                    "[Kestrawl] Blocked player 'A' (GUID: 76561198000000001)\n"
                    "plughost: refused: \"\"\n"
                    "plughost: done: 1 refused, 0 allowed, 1 not understood\n",
                "plughost: query 2: player ID \"x\" is not an unsigned decimal number\n"},
        // Answers as expected pass; one that differs is told and has a
        // status of its own.
        RunCase{"ExpectedAnswers",
                {"--root", "list", "{kestrawl}"},
                "76561198000000001 0 Alice => refused\n"
                "3 4 Carol => allowed\n"
                "5 76561198000000002 Bob => allowed\n"
                "6 7 Dave => refused\n",
                5,
                kKestrawlStart +
                    "plughost: ban query: player \"Alice\", player ID 76561198000000001, Steam "
                    "ID 0, expected refused\n"
                    "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n" +
                    kRefusedLine +
                    "plughost: ban query: player \"Carol\", player ID 3, Steam ID 4, expected "
                    "allowed\n"
                    "plughost: allowed\n"
                    "plughost: ban query: player \"Bob\", player ID 5, Steam ID "
                    "76561198000000002, expected allowed\n"
                    "[Kestrawl] Blocked player 'Bob' (SteamID: 76561198000000002)\n" +
                    kRefusedLine +
                    "plughost: ban query: player \"Dave\", player ID 6, Steam ID 7, expected "
                    "refused\n"
                    "plughost: allowed\n"
                    "plughost: done: 2 refused, 2 allowed, 2 not as expected\n",
                "plughost: line 3: expected allowed, but the plugin refused the player\n"
                "plughost: line 4: expected refused, but the plugin allowed the player\n"},
        // A query not understood outranks an answer not as expected.
        RunCase{"ExpectedAnswerAndABadQuery",
                {"--root", "list", "{kestrawl}", "3 4 Carol => refused", "x 4 Bad"},
                "",
                1,
                kKestrawlStart +
                    "plughost: ban query: player \"Carol\", player ID 3, Steam ID 4, expected "
                    "refused\n"
                    "plughost: allowed\n"
                    "plughost: done: 0 refused, 1 allowed, 1 not understood, 1 not as expected\n",
                "plughost: query 1: expected refused, but the plugin allowed the player\n"
                "plughost: query 2: player ID \"x\" is not an unsigned decimal number\n"},
        // A second start empties the list and reads the file again: the
        // same count, not twice as many, and the same players refused.
        RunCase{"SecondInit",
                {"--root", "list", "{kestrawl}", "76561198000000001 0 A", "init",
                 "76561198000000001 0 A => refused"},
                "",
                0,
                kKestrawlStart +
                    "plughost: ban query: player \"A\", player ID 76561198000000001, Steam ID 0\n"
                    "[Kestrawl] Blocked player 'A' (GUID: 76561198000000001)\n" +
                    kRefusedLine + "plughost: init: starting the plugin again\n" +
                    consolelines::kLoading + consolelines::CountLine(2) + consolelines::kReady +
                    "plughost: ban query: player \"A\", player ID 76561198000000001, Steam ID "
                    "0, expected refused\n"
                    "[Kestrawl] Blocked player 'A' (GUID: 76561198000000001)\n" +
                    kRefusedLine + "plughost: done: 2 refused, 0 allowed\n",
                ""},
        RunCase{"OptionsWithEqualsAfterTheOperands",
                {"{kestrawl}", "76561198000000001 1 Alice", "--reason-size=10", "--root=list",
                 "--timeout=5"},
                "",
                0,
                kKestrawlStart +
                    "plughost: ban query: player \"Alice\", player ID 76561198000000001, Steam "
                    "ID 1\n"
                    "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n"
                    "plughost: refused: \"You are b\"\n"
                    "plughost: done: 1 refused, 0 allowed\n",
                ""},
        RunCase{"NoListFile",
                {"--root", "empty", "{kestrawl}", "76561198000000001 0 A"},
                "",
                0,
                "plughost: plugin \"Kestrawl\" version 1.0, for plugin handler version 4.0\n"
                "plughost: description: \"Blocks players by GUID before map load\"\n"
                "[Kestrawl] Blocklist file 'guidblocklist.txt' not found. Create it and add "
                "GUIDs (one per line).\n"
                "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n"
                "plughost: ban query: player \"A\", player ID 76561198000000001, Steam ID 0\n"
                "plughost: allowed\n"
                "plughost: done: 0 refused, 1 allowed\n",
                "plughost: cannot open \"guidblocklist.txt\" (empty/guidblocklist.txt): No such "
                "file or directory\n"}),
    CaseName);

// ---- The services as a plugin meets them -------------------------------------------------

const std::string kProbeInitOut = "[Probe] open 'probe.txt': 0, handle 1\n"
                                  "[Probe] read-line: 5 'one\\r\\n'\n"
                                  "[Probe] read-line: 18 'this li'\n"
                                  "[Probe] read-line: 1 '\\n'\n"
                                  "[Probe] read-line: 4 'last'\n"
                                  "[Probe] read-line: 0 ''\n"
                                  "[Probe] close: 1\n"
                                  "[Probe] close again: 0\n"
                                  "[Probe] close 77: 0\n"
                                  "[Probe] read-line after close: -1\n"
                                  "[Probe] open '../probe.txt': -1, handle 0\n"
                                  "[Probe] open '/probe.txt': -1, handle 0\n"
                                  "[Probe] open '': -1, handle 0\n"
                                  "[Probe] open 'missing.txt': -1, handle 0\n"
                                  "[Probe] open 'sub': -1, handle 0\n"
                                  "[Probe] open 'sub/inner.txt': 0, handle 2\n";

// The other stream of the start that kProbeInitOut shows. Both, and kProbeInitMerged with the two
// interleaved, describe the same calls, so a change to one of them usually needs the other two
// changed as well. The handles show the numbering: the first open gets 1, five opens fail and use
// up no number, and sub/inner.txt gets 2 although 1 has been closed.
const std::string kProbeInitErr =
    "plughost: close refused: file handle 1 is already closed, in OnInit\n"
    "plughost: close refused: file handle 77 was never opened, in OnInit\n"
    "plughost: read-line refused: file handle 1 is already closed, in OnInit\n"
    "plughost: refused to open \"../probe.txt\": a '..' in the name leaves the file system root, "
    "in OnInit\n"
    "plughost: refused to open \"/probe.txt\": an absolute name leaves the file system root, in "
    "OnInit\n"
    "plughost: refused to open \"\": an empty name names no file, in OnInit\n"
    "plughost: cannot open \"missing.txt\" (probe/missing.txt): No such file or directory\n"
    "plughost: cannot open \"sub\" (probe/sub): Is a directory\n"
    "[Probe] an error line\n";

// The closing tally of a session of one query that ended before it.
const std::string kNoneAnsweredOneNotAsked =
    "plughost: ended early: 0 answered as expected, 0 not as expected, 0 unanswered, 1 not asked\n";

// The probe opens sub/inner.txt as its last file and does not close it, so this line follows in
// its runs that reach the end in order, after a failed OnInit or an overrun too. A run cut off
// inside a call by a crash, an exit or a timeout does not have it.
const std::string kProbeLeftOpen =
    "plughost: the plugin left \"sub/inner.txt\" open (file handle 2); closing it\n";

// These lines come after OnInfoRequest has returned and before OnInit is called. A probe that ends
// while loading or in OnInfoRequest therefore leaves standard output without them, and one that
// ends in OnInit has them. Handler version 4.7 is accepted and 3.7 refused: the major number
// decides.
const std::string kProbeDescription =
    "plughost: plugin \"Probe\" version 2.5, for plugin handler version 4.7\n"
    "plughost: description: \"Exercises the host services\"\n";

// With --reason-size 12, "reason text cut" keeps 11 characters and its NUL, while "unterminated"
// fills all 12 bytes and is printed as 12 x's. In TheWholeRecord the bytes show the layout: port
// 28960 is 7120 in network order, adminsteamid 258 is 0x102 and shows as 0201 in little-endian
// order, and created 16909060 is 0x01020304 and shows as 04030201. A session ended early tells the
// queries not asked when they are arguments; from standard input it cannot know how many would
// follow and leaves that count out.
INSTANTIATE_TEST_SUITE_P(
    Probe, PlughostCase,
    ::testing::Values(
        RunCase{"ServicesAndVerdicts",
                {"--root", "probe", "--reason-size", "12", "{probe}",
                 "1 76561198000000002 reason text cut", "5 6 allow", "7 8 unterminated", "9 10"},
                "",
                0,
                kProbeDescription + kProbeInitOut +
                    "plughost: ban query: player \"reason text cut\", player ID 1, Steam ID "
                    "76561198000000002\n"
                    "[Probe] IDs '1' '76561198000000002', cut '76561'\n"
                    "plughost: refused: \"reason text\"\n"
                    "plughost: ban query: player \"allow\", player ID 5, Steam ID 6\n"
                    "[Probe] IDs '5' '6', cut '6'\n"
                    "plughost: allowed\n"
                    "plughost: ban query: player \"unterminated\", player ID 7, Steam ID 8\n"
                    "[Probe] IDs '7' '8', cut '8'\n"
                    "plughost: refused: \"xxxxxxxxxxxx\"\n"
                    "plughost: ban query: player \"\", player ID 9, Steam ID 10\n"
                    "[Probe] IDs '9' '10', cut '10'\n"
                    "plughost: refused: \"\"\n"
                    "plughost: done: 3 refused, 1 allowed\n",
                kProbeInitErr +
                    "plughost: the plugin left no NUL in the 12-byte reason buffer in the ban "
                    "hook, query 3\n" +
                    kProbeLeftOpen},
        RunCase{"OnInitFailing",
                {"--root", "probe", "{probe_initfails}", "1 2 A"},
                "",
                3,
                kProbeDescription + kProbeInitOut + kNoneAnsweredOneNotAsked,
                kProbeInitErr + "plughost: OnInit returned 1: the plugin did not start\n" +
                    kProbeLeftOpen},
        // The host hands the plugin a zeroed record: what it leaves unwritten
        // shows as empty, never as what the stack held before.
        RunCase{"InfoLeftBlank",
                {"--root", "probe", "{probes}/probe_blankinfo_plugin.so", "1 2 A"},
                "",
                3,
                "plughost: plugin \"\" version 0.0, for plugin handler version 4.7\n"
                "plughost: description: \"\"\n" +
                    kProbeInitOut + kNoneAnsweredOneNotAsked,
                kProbeInitErr + "plughost: OnInit returned 1: the plugin did not start\n" +
                    kProbeLeftOpen},
        // Writes past the host's buffers end the session at once, named.
        RunCase{"WriteSixteenPastTheReasonBuffer",
                {"--root", "probe", "{probe}", "1 2 A", "3 4 overrun", "5 6 B"},
                "",
                3,
                kProbeDescription + kProbeInitOut +
                    "plughost: ban query: player \"A\", player ID 1, Steam ID 2\n"
                    "[Probe] IDs '1' '2', cut '2'\n"
                    "plughost: refused: \"A\"\n"
                    "plughost: ban query: player \"overrun\", player ID 3, Steam ID 4\n"
                    "[Probe] IDs '3' '4', cut '4'\n"
                    "plughost: ended early: 1 answered as expected, 0 not as expected, 1 "
                    "unanswered, 1 not asked\n",
                kProbeInitErr +
                    "plughost: the plugin wrote 16 bytes past the 1024-byte reason buffer in the "
                    "ban hook, query 2\n" +
                    kProbeLeftOpen},
        RunCase{
            "WriteSixteenPastASmallReasonBuffer",
            {"--root", "probe", "--reason-size", "8", "{probe}"},
            "# first\n3 4 overrun\n5 6 B\n",
            3,
            kProbeDescription + kProbeInitOut +
                "plughost: ban query: player \"overrun\", player ID 3, Steam ID 4\n"
                "[Probe] IDs '3' '4', cut '4'\n"
                "plughost: ended early: 0 answered as expected, 0 not as expected, 1 unanswered\n",
            kProbeInitErr +
                "plughost: the plugin wrote 16 bytes past the 8-byte reason buffer in the ban "
                "hook, query 1 (line 2)\n" +
                kProbeLeftOpen},
        RunCase{"WritePastTheBanRecord",
                {"--root", "probe", "{probe}", "3 4 overrun record"},
                "",
                3,
                kProbeDescription + kProbeInitOut +
                    "plughost: ban query: player \"overrun record\", player ID 3, Steam ID 4\n"
                    "[Probe] IDs '3' '4', cut '4'\n"
                    "plughost: ended early: 0 answered as expected, 0 not as expected, 1 "
                    "unanswered, 0 not asked\n",
                kProbeInitErr +
                    "plughost: the plugin wrote 8 bytes past the ban record (1158 bytes) in the "
                    "ban hook, query 1\n" +
                    kProbeLeftOpen},
        // The record's other fields reach the plugin in the host's layout:
        // the probe shows each one's bytes, its trailing zeros left out.
        RunCase{"TheWholeRecord",
                {"--root", "probe", "{probe}",
                 std::string("3 4 allow adr=1.2.3.4:28960 adminname=Root adminsteamid=258 ") +
                     "expire=-1 duration=60 created=16909060",
                 "5 6 allow adr=[::1]:1"},
                "",
                0,
                kProbeDescription + kProbeInitOut +
                    "plughost: ban query: player \"allow\", player ID 3, Steam ID 4, adr "
                    "1.2.3.4:28960, adminname \"Root\", adminsteamid 258, expire -1, duration 60, "
                    "created 16909060\n"
                    "[Probe] IDs '3' '4', cut '4'\n"
                    "[Probe] non-zero field: adr 0400000000000000712000000000000001020304\n"
                    "[Probe] non-zero field: adminname 526f6f74\n"
                    "[Probe] non-zero field: adminsteamid 0201\n"
                    "[Probe] non-zero field: expire ffffffff\n"
                    "[Probe] non-zero field: duration 3c\n"
                    "[Probe] non-zero field: created 04030201\n"
                    "plughost: allowed\n"
                    "plughost: ban query: player \"allow\", player ID 5, Steam ID 6, adr [::1]:1\n"
                    "[Probe] IDs '5' '6', cut '6'\n"
                    "[Probe] non-zero field: adr "
                    "0500000000000000000100000000000000000000000000000000000000000001\n"
                    "plughost: allowed\n"
                    "plughost: done: 0 refused, 2 allowed\n",
                kProbeInitErr + kProbeLeftOpen},
        RunCase{"NameAndDescriptionWithoutNul",
                {"--root", "probe", "{probes}/probe_unterminated_plugin.so", "5 6 allow"},
                "",
                0,
                "plughost: plugin \"" + std::string(64, 'N') +
                    "\" version 2.5, for plugin handler version 4.7\n"
                    "plughost: description: \"" +
                    std::string(128, 'D') + "\"\n" + kProbeInitOut +
                    "plughost: ban query: player \"allow\", player ID 5, Steam ID 6\n"
                    "[Probe] IDs '5' '6', cut '6'\n"
                    "plughost: allowed\n"
                    "plughost: done: 0 refused, 1 allowed\n",
                "plughost: the plugin left no NUL in the 64-byte fullName of its description in "
                "OnInfoRequest\n"
                "plughost: the plugin left no NUL in the 128-byte shortDescription of its "
                "description in OnInfoRequest\n" +
                    kProbeInitErr + kProbeLeftOpen},
        RunCase{"OtherHandlerMajorVersion",
                {"--root", "probe", "{probe_v3}", "1 2 A"},
                "",
                3,
                "plughost: plugin \"Probe\" version 2.5, for plugin handler version 3.7\n"
                "plughost: description: \"Exercises the host services\"\n" +
                    kNoneAnsweredOneNotAsked,
                "plughost: refusing the plugin: it was built for plugin handler version 3, "
                "this host's is 4\n"}),
    CaseName);

// ---- --strict, and the plugin's text without a newline -------------------------------

// Every complaint about the plugin's conduct fails a --strict run with a
// status of its own; without --strict the same run passes.
RunCase Conduct(const char *name, std::vector<std::string> args, int status, std::string out,
                std::string err)
{
    // Leaves the input empty and the signal at its default 0, so it fits runs that get their
    // queries as arguments and end by exiting. The strings and the list come by value and are
    // moved on, so a shared text such as kUnterminatedErr is copied for the row and stays usable.
    return RunCase{name, std::move(args), "", status, std::move(out), std::move(err)};
}

// The output of probe_leftopen_plugin.so, whose start prints nothing: there are no lines of
// kProbeInitOut between the description and the first query. The same text serves the run with
// --strict and the one without.
const std::string kLeftOpenRun =
    "plughost: plugin \"Probe\" version 2.5, for plugin handler version 4.7\n"
    "plughost: description: \"Exercises the host services\"\n"
    "plughost: ban query: player \"allow\", player ID 1, Steam ID 2\n"
    "[Probe] IDs '1' '2', cut '2'\n"
    "plughost: allowed\n"
    "plughost: done: 0 refused, 1 allowed\n";

// Query 7 8 with a reason buffer of 8 bytes: the probe fills all of it, so the eight x's shown are
// the buffer's whole contents and plughost has to stop at its size, there being no NUL to stop at.
const std::string kUnterminatedRun =
    kProbeDescription + kProbeInitOut +
    "plughost: ban query: player \"unterminated\", player ID 7, Steam ID 8\n"
    "[Probe] IDs '7' '8', cut '8'\n"
    "plughost: refused: \"xxxxxxxx\"\n"
    "plughost: done: 1 refused, 0 allowed\n";

// The order is that of the session: the complaints of OnInit, then the one of the ban hook, then
// the file found open at the end. Both rows that use this text expect it word for word, since
// --strict changes the status and not what is said.
const std::string kUnterminatedErr =
    kProbeInitErr +
    "plughost: the plugin left no NUL in the 8-byte reason buffer in the ban hook, query 1\n" +
    kProbeLeftOpen;

// The pairs run the same arguments with and without --strict and share their expected texts, so
// the status, 6 against 0, is the one difference. A last row has both a missing NUL and an answer
// not as expected and ends with 5. With the 1 that a query not understood gives elsewhere, the
// order of precedence is 1, then 5, then 6. The option counts after the operands too, as
// FileLeftOpenStrict shows.
INSTANTIATE_TEST_SUITE_P(
    Strict, PlughostCase,
    ::testing::Values(
        Conduct("ReasonWithoutNul",
                {"--root", "probe", "--reason-size", "8", "{probe}", "7 8 unterminated"}, 0,
                kUnterminatedRun, kUnterminatedErr),
        Conduct("ReasonWithoutNulStrict",
                {"--strict", "--root", "probe", "--reason-size", "8", "{probe}",
                 "7 8 unterminated"},
                6, kUnterminatedRun, kUnterminatedErr),
        Conduct("FileLeftOpen",
                {"--root", "probe", "{probes}/probe_leftopen_plugin.so", "1 2 allow"}, 0,
                kLeftOpenRun,
                "plughost: the plugin left \"probe.txt\" open (file handle 1); closing it\n"),
        Conduct("FileLeftOpenStrict",
                {"--root", "probe", "{probes}/probe_leftopen_plugin.so", "1 2 allow", "--strict"},
                6, kLeftOpenRun,
                "plughost: the plugin left \"probe.txt\" open (file handle 1); closing it\n"),
        Conduct("NameWithoutNulStrict",
                {"--strict", "--root", "probe", "{probes}/probe_unterminated_plugin.so"}, 6,
                "plughost: plugin \"" + std::string(64, 'N') +
                    "\" version 2.5, for plugin handler version 4.7\n"
                    "plughost: description: \"" +
                    std::string(128, 'D') + "\"\n" + kProbeInitOut +
                    "plughost: done: 0 refused, 0 allowed\n",
                "plughost: the plugin left no NUL in the 64-byte fullName of its description in "
                "OnInfoRequest\n"
                "plughost: the plugin left no NUL in the 128-byte shortDescription of its "
                "description in OnInfoRequest\n" +
                    kProbeInitErr + kProbeLeftOpen),
        // A missing list is the operator's, not the plugin's: strict passes.
        Conduct("CleanPluginStrict", {"--strict", "--root", "empty", "{kestrawl}", "1 0 A"}, 0,
                "plughost: plugin \"Kestrawl\" version 1.0, for plugin handler version 4.0\n"
                "plughost: description: \"Blocks players by GUID before map load\"\n" +
                    std::string(consolelines::kNotFound) + consolelines::kReady +
                    "plughost: ban query: player \"A\", player ID 1, Steam ID 0\n"
                    "plughost: allowed\n"
                    "plughost: done: 0 refused, 1 allowed\n",
                "plughost: cannot open \"guidblocklist.txt\" (empty/guidblocklist.txt): No such "
                "file or directory\n"),
        // An answer not as expected outranks the strict status.
        Conduct("UnexpectedOutranksStrict",
                {"--strict", "--root", "probe", "--reason-size", "8", "{probe}",
                 "7 8 unterminated => allowed"},
                5,
                kProbeDescription + kProbeInitOut +
                    "plughost: ban query: player \"unterminated\", player ID 7, Steam ID 8, "
                    "expected allowed\n"
                    "[Probe] IDs '7' '8', cut '8'\n"
                    "plughost: refused: \"xxxxxxxx\"\n"
                    "plughost: done: 1 refused, 0 allowed, 1 not as expected\n",
                kProbeInitErr +
                    "plughost: the plugin left no NUL in the 8-byte reason buffer in the ban hook, "
                    "query 1\n" +
                    "plughost: query 1: expected allowed, but the plugin refused the player\n" +
                    kProbeLeftOpen),
        // plughost's line after a text without a newline starts a line of
        // its own.
        Conduct("PluginTextWithoutNewline",
                {"--root", "probe", "{probes}/probe_leftopen_plugin.so", "1 2 noisy", "3 4 allow"},
                0,
                "plughost: plugin \"Probe\" version 2.5, for plugin handler version 4.7\n"
                "plughost: description: \"Exercises the host services\"\n"
                "plughost: ban query: player \"noisy\", player ID 1, Steam ID 2\n"
                "[Probe] IDs '1' '2', cut '2'\n"
                "[Probe] no newline here\n"
                "plughost: allowed\n"
                "plughost: ban query: player \"allow\", player ID 3, Steam ID 4\n"
                "[Probe] IDs '3' '4', cut '4'\n"
                "plughost: allowed\n"
                "plughost: done: 0 refused, 2 allowed\n",
                "plughost: the plugin left \"probe.txt\" open (file handle 1); closing it\n")),
    CaseName);

// ---- Both streams on one pipe -------------------------------------------------------------

// What an operator sees with standard output and standard error on one
// terminal or in one log: each complaint right after the line it follows,
// which holds only if every line is flushed before the next on the other
// stream.
struct MergedCase {
    // Serves as the test's name through caserows::ByName(), so it has to be unique among the rows
    // and made of letters, digits or underscores.
    const char *name;
    // The arguments after the program's own path, with placeholders, as in RunCase. The test
    // expands them itself because it does not go through Run.
    std::vector<std::string> args;
    // The program's standard input. Just one row, BadQueryLinesAmongVerdicts, sets it; the others
    // give their queries as arguments or end before they need one.
    std::string input;
    // Both streams in the order in which they were written. There is no member for the status
    // here: these rows are about order alone, and the statuses of like runs are checked in the
    // RunCase suites.
    std::string merged;
};

// The same files as the other runs, with a MergedCase for parameter. A class of its own is needed
// because a parameterized fixture has one parameter type.
class PlughostMerged : public PlughostRun, public ::testing::WithParamInterface<MergedCase>
{
};

// Compares the interleaving that PlughostCase cannot see, since that test collects each stream
// apart. Were plughost to keep a line of standard output back until its end, as a C library does
// by default when writing to a pipe, the texts of both streams would still be complete but this
// comparison would fail.
TEST_P(PlughostMerged, KeepsTheOrderOfBothStreams)
{
    // RunProgram's other form takes the settings of a run as one struct. Its member pattern is
    // what carries the standard input: the rows' query lines are handed over in it.
    ProgramSetup setup;
    setup.pattern = GetParam().input;
    setup.cwd = dir.Path();
    // Sends both streams down one pipe, so that the kernel keeps the order of the writes. Two
    // pipes read side by side could not tell which line came first.
    setup.mergeStreams = true;
    std::vector<std::string> argv{PLUGHOST_PATH};
    for (const std::string &arg : GetParam().args)
        argv.push_back(Expand(arg));
    ProgramResult result = RunProgram(argv, setup);
    // The place numbers are replaced in out here, not in err, because the crash line of
    // CrashInInit arrives on the merged stream.
    EXPECT_EQ(hosttest::WithPlaceNumbersAsN(result.out), Expand(GetParam().merged));
    // Nothing may be left on a separate standard error. If merging ever stopped working, this line
    // would say so directly, beside the missing lines in the comparison above.
    EXPECT_EQ(result.err, "");
}

// A complaint of the host stands before the probe's line about the same call: the host writes it
// while the service runs, and the probe prints the result once the service has returned. "close
// refused: file handle 1" thus comes before "close again: 0".
const std::string kProbeInitMerged =
    "[Probe] open 'probe.txt': 0, handle 1\n"
    "[Probe] read-line: 5 'one\\r\\n'\n"
    "[Probe] read-line: 18 'this li'\n"
    "[Probe] read-line: 1 '\\n'\n"
    "[Probe] read-line: 4 'last'\n"
    "[Probe] read-line: 0 ''\n"
    "[Probe] close: 1\n"
    "plughost: close refused: file handle 1 is already closed, in OnInit\n"
    "[Probe] close again: 0\n"
    "plughost: close refused: file handle 77 was never opened, in OnInit\n"
    "[Probe] close 77: 0\n"
    "plughost: read-line refused: file handle 1 is already closed, in OnInit\n"
    "[Probe] read-line after close: -1\n"
    "plughost: refused to open \"../probe.txt\": a '..' in the name leaves the file system root, "
    "in OnInit\n"
    "[Probe] open '../probe.txt': -1, handle 0\n"
    "plughost: refused to open \"/probe.txt\": an absolute name leaves the file system root, in "
    "OnInit\n"
    "[Probe] open '/probe.txt': -1, handle 0\n"
    "plughost: refused to open \"\": an empty name names no file, in OnInit\n"
    "[Probe] open '': -1, handle 0\n"
    "plughost: cannot open \"missing.txt\" (probe/missing.txt): No such file or directory\n"
    "[Probe] open 'missing.txt': -1, handle 0\n"
    "plughost: cannot open \"sub\" (probe/sub): Is a directory\n"
    "[Probe] open 'sub': -1, handle 0\n"
    "[Probe] open 'sub/inner.txt': 0, handle 2\n"
    "[Probe] an error line\n";

// The position of each complaint is what these rows add. The missing NUL is told after the verdict
// "refused", because the verdict is printed first. When OnInit fails, the file left open is
// reported before the closing tally. A crash, an exit or a timeout is followed by the tally at
// once, with no line about open files. "[Probe] unended" has no newline of its own, and plughost
// ends that line before it starts its next one.
INSTANTIATE_TEST_SUITE_P(
    OnePipe, PlughostMerged,
    ::testing::Values(
        MergedCase{"BadQueryLinesAmongVerdicts",
                   {"--root", "list", "{kestrawl}"},
                   "76561198000000001 0 Alice\nx 0 Bad\n3 76561198000000002 Dave\n1\n",
                   kKestrawlStart +
                       "plughost: ban query: player \"Alice\", player ID 76561198000000001, "
                       "Steam ID 0\n"
                       "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n" +
                       kRefusedLine +
                       "plughost: line 2: player ID \"x\" is not an unsigned decimal number\n"
                       "plughost: ban query: player \"Dave\", player ID 3, Steam ID "
                       "76561198000000002\n"
                       "[Kestrawl] Blocked player 'Dave' (SteamID: 76561198000000002)\n" +
                       kRefusedLine +
                       "plughost: line 4: no Steam ID (a query is PLAYERID STEAMID NAME)\n"
                       "plughost: done: 2 refused, 0 allowed, 2 not understood\n"},
        MergedCase{"NoListFile",
                   {"--root", "empty", "{kestrawl}", "1 0 A"},
                   "",
                   "plughost: plugin \"Kestrawl\" version 1.0, for plugin handler version 4.0\n"
                   "plughost: description: \"Blocks players by GUID before map load\"\n"
                   "plughost: cannot open \"guidblocklist.txt\" (empty/guidblocklist.txt): No "
                   "such file or directory\n"
                   "[Kestrawl] Blocklist file 'guidblocklist.txt' not found. Create it and add "
                   "GUIDs (one per line).\n"
                   "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n"
                   "plughost: ban query: player \"A\", player ID 1, Steam ID 0\n"
                   "plughost: allowed\n"
                   "plughost: done: 0 refused, 1 allowed\n"},
        MergedCase{
            "ProbeServicesAndVerdicts",
            {"--root", "probe", "--reason-size", "12", "{probe}", "7 8 unterminated", "5 6 allow"},
            "",
            kProbeDescription + kProbeInitMerged +
                "plughost: ban query: player \"unterminated\", player ID 7, Steam ID 8\n"
                "[Probe] IDs '7' '8', cut '8'\n"
                "plughost: refused: \"xxxxxxxxxxxx\"\n"
                "plughost: the plugin left no NUL in the 12-byte reason buffer in the ban hook, "
                "query 1\n"
                "plughost: ban query: player \"allow\", player ID 5, Steam ID 6\n"
                "[Probe] IDs '5' '6', cut '6'\n"
                "plughost: allowed\n"
                "plughost: done: 1 refused, 1 allowed\n" +
                kProbeLeftOpen},
        // Ends in the middle of a call: what came before is all there, in
        // order, and its unended line is ended before plughost's.
        MergedCase{"PrintsThenEndsInTheBanHook",
                   {"--root", "probe", "{probes}/probe_print_ban_plugin.so", "1 2 A", "3 4 B"},
                   "",
                   kProbeDescription + kProbeInitMerged +
                       "plughost: ban query: player \"A\", player ID 1, Steam ID 2\n"
                       "[Probe] IDs '1' '2', cut '2'\n"
                       "plughost: refused: \"A\"\n"
                       "plughost: ban query: player \"B\", player ID 3, Steam ID 4\n"
                       "[Probe] through the host\n"
                       "[Probe] an error through the host\n"
                       "[Probe] through the C library\n"
                       "[Probe] unended\n"
                       "plughost: the plugin exited with status 0 in the ban hook, query 2\n"
                       "plughost: ended early: 1 answered as expected, 0 not as expected, 1 "
                       "unanswered, 0 not asked\n"},
        MergedCase{"CrashInInit",
                   {"--root", "probe", "{probes}/probe_segv_init_plugin.so", "1 2 A"},
                   "",
                   kProbeDescription + "plughost: the plugin crashed with SIGSEGV in OnInit, at "
                                       "probe_segv_init_plugin.so+0xN, fault "
                                       "address 0xN\n"
                                       "plughost: ended early: 0 answered as expected, 0 not as "
                                       "expected, 0 unanswered, 1 not asked\n"},
        MergedCase{"LoopsInTheBanHook",
                   {"--root", "probe", "--timeout", "0.1", "{probes}/probe_loop_ban_plugin.so",
                    "1 2 A", "3 4 B"},
                   "",
                   kProbeDescription + kProbeInitMerged +
                       "plughost: ban query: player \"A\", player ID 1, Steam ID 2\n"
                       "[Probe] IDs '1' '2', cut '2'\n"
                       "plughost: refused: \"A\"\n"
                       "plughost: ban query: player \"B\", player ID 3, Steam ID 4\n"
                       "plughost: the plugin did not return within 0.1 seconds in the ban hook, "
                       "query 2, and was killed\n"
                       "plughost: ended early: 1 answered as expected, 0 not as expected, 1 "
                       "unanswered, 0 not asked\n"},
        MergedCase{"OnInitFailing",
                   {"--root", "probe", "{probe_initfails}", "1 2 A"},
                   "",
                   kProbeDescription + kProbeInitMerged +
                       "plughost: OnInit returned 1: the plugin did not start\n" + kProbeLeftOpen +
                       kNoneAnsweredOneNotAsked}),
    caserows::ByName());
// The probe's start in a root without its files, both streams on one, as
// --json writes every text line to standard error.
const std::string kProbeEmptyRoot =
    kProbeDescription +
    "plughost: cannot open \"probe.txt\" (empty/probe.txt): No such file or directory\n"
    "[Probe] open 'probe.txt': -1, handle 0\n"
    "plughost: read-line refused: file handle 0 was never opened, in OnInit\n"
    "[Probe] read-line: -1 ''\n"
    "plughost: close refused: file handle 0 was never opened, in OnInit\n"
    "[Probe] close: 0\n"
    "plughost: close refused: file handle 0 was never opened, in OnInit\n"
    "[Probe] close again: 0\n"
    "plughost: close refused: file handle 77 was never opened, in OnInit\n"
    "[Probe] close 77: 0\n"
    "plughost: read-line refused: file handle 0 was never opened, in OnInit\n"
    "[Probe] read-line after close: -1\n"
    "plughost: refused to open \"../probe.txt\": a '..' in the name leaves the file system root, "
    "in OnInit\n"
    "[Probe] open '../probe.txt': -1, handle 0\n"
    "plughost: refused to open \"/probe.txt\": an absolute name leaves the file system root, in "
    "OnInit\n"
    "[Probe] open '/probe.txt': -1, handle 0\n"
    "plughost: refused to open \"\": an empty name names no file, in OnInit\n"
    "[Probe] open '': -1, handle 0\n"
    "plughost: cannot open \"missing.txt\" (empty/missing.txt): No such file or directory\n"
    "[Probe] open 'missing.txt': -1, handle 0\n"
    "plughost: cannot open \"sub\" (empty/sub): No such file or directory\n"
    "[Probe] open 'sub': -1, handle 0\n"
    "plughost: cannot open \"sub/inner.txt\" (empty/sub/inner.txt): No such file or directory\n"
    "[Probe] open 'sub/inner.txt': -1, handle 0\n"
    "[Probe] an error line\n";

// ---- The --json transcript ---------------------------------------------------------

// A run with --json: its transcript as Python's strict parser reads it back
// (transcript_lines.py: one event a line, durations as N), of which the last
// lines must be these, and its standard error, where every text line goes.
struct TranscriptCase {
    // Names the test through caserows::ByName(), under the same rules as the other tables' names.
    const char *name;
    // The arguments without --json, which the test puts in front of them itself.
    std::vector<std::string> args;
    std::string input;
    // The exit status, which --json must not change: a query not understood still gives 1 and an
    // overrun still gives 3. The same number is expected in the transcript's last event, "end
    // status=...".
    int status;
    // Compared with the tail of the transcript, so a row may start at the event it cares about.
    // PluginCannotForgeAnEvent begins with its query and leaves out the many console events of the
    // probe's start.
    std::string transcriptEnd;
    // With --json the verdicts and the plugin's text join the complaints on standard error. This
    // is therefore the complete session in the order of writing, like the merged texts above, and
    // it is compared as a whole.
    std::string err;
};

// Adds a TranscriptCase to the common files. It uses Run, so placeholders in the arguments work as
// they do for RunCase rows.
class PlughostTranscript : public PlughostRun, public ::testing::WithParamInterface<TranscriptCase>
{
};

// Two programs run one after the other: plughost writes the transcript, then the Python script
// reads it and prints one plain line for each event. The comparison is made on the script's lines,
// so a row needs no JSON quoting beyond what the texts themselves hold.
TEST_P(PlughostTranscript, IsStrictJsonThatTellsTheSession)
{
    const TranscriptCase &c = GetParam();
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult run = Run(args, c.input);
    EXPECT_EQ(run.exitCode, c.status);
    // Place numbers are not turned into N here, in contrast to the RunCase test. A row whose
    // plugin crashes would need that conversion added, since addresses differ from run to run.
    EXPECT_EQ(run.err, Expand(c.err));
    // plughost's raw standard output becomes the script's standard input. Any byte on it that is
    // not part of an event, such as text a plugin wrote to descriptor 1 itself, would reach the
    // strict parser and be noticed there.
    ProgramResult read = RunProgram(
        {"/usr/bin/env", "python3", KESTRAWL_SOURCE_DIR "/tests/host/transcript_lines.py"},
        run.out);
    // Stops the test here, because the lines below would compare the output of a script that gave
    // up halfway. The message holds the script's complaint and the transcript it was given.
    ASSERT_EQ(read.exitCode, 0) << read.err << run.out;
    // Has to come before the next line and has to be fatal: the sizes are unsigned, so with a
    // transcript shorter than expected the subtraction would wrap to a huge position and substr
    // would throw instead of showing the text.
    ASSERT_GE(read.out.size(), c.transcriptEnd.size()) << read.out;
    EXPECT_EQ(read.out.substr(read.out.size() - c.transcriptEnd.size()), c.transcriptEnd)
        << read.out;
}

// In WholeSession, "done" counts the verdicts and "end" counts the same queries by expectation:
// Alice refused as expected gives asExpected=1, and Carol allowed where refusal was expected gives
// notAsExpected=1. The argument "x" becomes a problem and enters neither of these two. A session
// that a fault ends has no "done" event; "end" follows the fault and counts the query in progress
// as unanswered. The IDs are strings in the transcript: 76561198000000001 is above 2 to the 53rd,
// where a reader that keeps numbers as doubles starts to lose digits.
INSTANTIATE_TEST_SUITE_P(
    Json, PlughostTranscript,
    ::testing::Values(
        TranscriptCase{
            "WholeSession",
            {"--root", "list", "{kestrawl}", "76561198000000001 0 Alice => refused",
             "3 4 Carol adr=1.2.3.4:28960 => refused", "x"},
            "",
            1,
            "call call=\"OnInfoRequest\" microseconds=\"N\"\n"
            "plugin name=\"Kestrawl\" version=\"1.0\" handlerVersion=\"4.0\" "
            "description=\"Blocks players by GUID before map load\"\n"
            "console service=\"Plugin_Printf\" text=\"[Kestrawl] Loading blocklist from "
            "'guidblocklist.txt'...\\n\"\n"
            "console service=\"Plugin_Printf\" text=\"[Kestrawl] Loaded 2 blocked GUIDs\\n\"\n"
            "console service=\"Plugin_Printf\" text=\"[Kestrawl] Plugin loaded. Add GUIDs to "
            "'guidblocklist.txt' (one per line)\\n\"\n"
            "call call=\"OnInit\" microseconds=\"N\"\n"
            "query query=1 source=\"query 1\" playerId=\"76561198000000001\" steamId=\"0\" "
            "name=\"Alice\" expected=\"refused\"\n"
            "console service=\"Plugin_Printf\" text=\"[Kestrawl] Blocked player 'Alice' (GUID: "
            "76561198000000001)\\n\"\n"
            "call call=\"OnPlayerGetBanStatus\" query=1 microseconds=\"N\"\n"
            "answer query=1 answer=\"refused\" reason=\"You are blocked from this server.\" "
            "terminated=true\n"
            "query query=2 source=\"query 2\" playerId=\"3\" steamId=\"4\" name=\"Carol\" "
            "adr=\"1.2.3.4:28960\" expected=\"refused\"\n"
            "call call=\"OnPlayerGetBanStatus\" query=2 microseconds=\"N\"\n"
            "answer query=2 answer=\"allowed\"\n"
            "unexpected query=2 expected=\"refused\" answer=\"allowed\"\n"
            "problem text=\"query 3: player ID \\\"x\\\" is not an unsigned decimal number\"\n"
            "done refused=1 allowed=1 notUnderstood=1 notAsExpected=1\n"
            "end status=1 asExpected=1 notAsExpected=1 unanswered=0 notAsked=0\n",
            kKestrawlStart +
                "plughost: ban query: player \"Alice\", player ID 76561198000000001, Steam ID 0, "
                "expected refused\n"
                "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n" +
                kRefusedLine +
                "plughost: ban query: player \"Carol\", player ID 3, Steam ID 4, adr "
                "1.2.3.4:28960, expected refused\n"
                "plughost: allowed\n"
                "plughost: query 2: expected refused, but the plugin allowed the player\n"
                "plughost: query 3: player ID \"x\" is not an unsigned decimal number\n"
                "plughost: done: 1 refused, 1 allowed, 1 not understood, 1 not as expected\n"},
        // What the plugin prints is console text, even "plughost: allowed",
        // and what it writes to descriptor 1 itself goes to standard error,
        // and into the transcript as text of its standard output's.
        TranscriptCase{"PluginCannotForgeAnEvent",
                       {"--root", "empty", "{probe}", "3 4 forger"},
                       "",
                       0,
                       "query query=1 source=\"query 1\" playerId=\"3\" steamId=\"4\" "
                       "name=\"forger\"\n"
                       "console service=\"Plugin_Printf\" text=\"[Probe] IDs '3' '4', cut "
                       "'4'\\n\"\n"
                       "console service=\"Plugin_Printf\" text=\"plughost: allowed\\n\"\n"
                       "console stream=\"stdout\" "
                       "text=\"{\\\"event\\\":\\\"answer\\\",\\\"query\\\":1,\\\"answer\\\":"
                       "\\\"allowed\\\"}\\n\"\n"
                       "call call=\"OnPlayerGetBanStatus\" query=1 microseconds=\"N\"\n"
                       "answer query=1 answer=\"refused\" reason=\"forger\" terminated=true\n"
                       "done refused=1 allowed=0 notUnderstood=0 notAsExpected=0\n"
                       "end status=0 asExpected=1 notAsExpected=0 unanswered=0 notAsked=0\n",
                       kProbeEmptyRoot +
                           "plughost: ban query: player \"forger\", player ID 3, Steam ID 4\n"
                           "[Probe] IDs '3' '4', cut '4'\n"
                           "plughost: allowed\n"
                           "{\"event\":\"answer\",\"query\":1,\"answer\":\"allowed\"}\n"
                           "plughost: refused: \"forger\"\n"
                           "plughost: done: 1 refused, 0 allowed\n"},
        TranscriptCase{"WritePastTheReasonBufferIsAFault",
                       {"--root", "empty", "--reason-size", "8", "{probe}", "3 4 overrun", "5 6 B"},
                       "",
                       3,
                       "call call=\"OnPlayerGetBanStatus\" query=1 microseconds=\"N\"\n"
                       "fault text=\"the plugin wrote 16 bytes past the 8-byte reason buffer in "
                       "the ban hook, query 1\" kind=\"overrun\" phase=\"ban hook\" query=1\n"
                       "end status=3 asExpected=0 notAsExpected=0 unanswered=1 notAsked=1\n",
                       kProbeEmptyRoot +
                           "plughost: ban query: player \"overrun\", player ID 3, Steam ID 4\n"
                           "[Probe] IDs '3' '4', cut '4'\n"
                           "plughost: the plugin wrote 16 bytes past the 8-byte reason buffer in "
                           "the ban hook, query 1\n"
                           "plughost: ended early: 0 answered as expected, 0 not as expected, 1 "
                           "unanswered, 1 not asked\n"}),
    caserows::ByName());

// ---- Probes that crash, exit or hang -----------------------------------------------

// The whole output of a run in which the probe_<probe>_plugin.so crashes,
// exits or hangs, with the timeout given: the session up to where it did,
// every line the plugin printed before it, then the one line that says so,
// and nothing after it on either stream but the closing tally on standard
// output.
// The closing line of a session that probe ends: before its queries, in the
// second, or after its tally, in a destructor, with none.
std::string EndedEarly(const std::string &probe)
{
    // The phase is read from the probe's name, so a new probe has to follow the pattern
    // <what>_<phase>. A fault while unloading comes after "plughost: done", which has given the
    // counts already; a second tally is not expected.
    if (probe.find("_unload") != std::string::npos)
        return "";
    // These probes fail on the second of the two queries that Fault passes: the first has its
    // answer, the second was asked and got none, and no further one is waiting. Other queries in
    // Fault would need other counts here.
    if (probe.find("_ban") != std::string::npos)
        return "plughost: ended early: 1 answered as expected, 0 not as expected, 1 unanswered, "
               "0 not asked\n";
    // What remains are the phases load, info and init. None of them has asked a query yet, so both
    // queries count as not asked and none as unanswered.
    return "plughost: ended early: 0 answered as expected, 0 not as expected, 0 unanswered, 2 "
           "not asked\n";
}

// errBefore is what standard error holds before the fault, and line is the fault's own message
// without "plughost: " and newline, which are added here. That message must be the last thing on
// standard error, since the whole stream is compared. The default timeout of 10 seconds is for
// probes that end by themselves; those that loop pass a short one.
RunCase Fault(const char *name, const std::string &probe, int status, int signal,
              const std::string &out, const std::string &errBefore, const std::string &line,
              const std::string &timeout = "10")
{
    // plughost ends an unfinished line of the plugin before it writes its own. An out such as
    // kProbePrinted, which stops after "unended", therefore gets a newline here, while an empty
    // out or one that ends in a newline gets none. Asking for out.empty() first keeps back() from
    // being called on an empty string.
    return RunCase{name,
                   {"--root", "probe", "--timeout", timeout,
                    "{probes}/probe_" + probe + "_plugin.so", "1 2 A", "3 4 B"},
                   "",
                   status,
                   out + (out.empty() || out.back() == '\n' ? "" : "\n") + EndedEarly(probe),
                   errBefore + "plughost: " + line + "\n",
                   signal};
}

// Ends with the announcement of query 2 and without the probe's line of IDs for it: these probes
// fail before they print that. The line being there at all shows that plughost writes it out
// before it calls the hook.
const std::string kProbeFirstQueryThenSecond =
    kProbeDescription + kProbeInitOut +
    "plughost: ban query: player \"A\", player ID 1, Steam ID 2\n"
    "[Probe] IDs '1' '2', cut '2'\n"
    "plughost: refused: \"A\"\n"
    "plughost: ban query: player \"B\", player ID 3, Steam ID 4\n";

// Both queries answered and the tally printed. A fault in a destructor comes after this, so the
// complete session must be there together with the fault's message.
const std::string kProbeWholeSession = kProbeFirstQueryThenSecond +
                                       "[Probe] IDs '3' '4', cut '4'\n"
                                       "plughost: refused: \"B\"\n"
                                       "plughost: done: 2 refused, 0 allowed\n";

// What the printing probe writes before it ends with _exit(): through the
// host's services, and straight into the C library's standard output, its
// last line unended.
const std::string kProbePrinted = "[Probe] through the host\n"
                                  "[Probe] through the C library\n"
                                  "[Probe] unended";
// Kept apart from kProbePrinted because it goes to standard error. Where it falls between the
// other lines is checked by PrintsThenEndsInTheBanHook in the merged suite.
const std::string kProbePrintedError = "[Probe] an error through the host\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, PlughostCase,
    ::testing::Values(
        Fault("SegvInAConstructor", "segv_load", -1, SIGSEGV, "", "",
              "the plugin crashed with SIGSEGV while loading"
              ", at probe_segv_load_plugin.so+0xN, fault address 0xN"),
        Fault("SegvInInfoRequest", "segv_info", -1, SIGSEGV, "", "",
              "the plugin crashed with SIGSEGV in OnInfoRequest"
              ", at probe_segv_info_plugin.so+0xN, fault address 0xN"),
        Fault("SegvInInit", "segv_init", -1, SIGSEGV, kProbeDescription, "",
              "the plugin crashed with SIGSEGV in OnInit"
              ", at probe_segv_init_plugin.so+0xN, fault address 0xN"),
        Fault("SegvInTheBanHook", "segv_ban", -1, SIGSEGV, kProbeFirstQueryThenSecond,
              kProbeInitErr,
              "the plugin crashed with SIGSEGV in the ban hook, query 2"
              ", at probe_segv_ban_plugin.so+0xN, fault address 0xN"),
        Fault("SegvInADestructor", "segv_unload", -1, SIGSEGV, kProbeWholeSession,
              kProbeInitErr + kProbeLeftOpen,
              "the plugin crashed with SIGSEGV while unloading"
              ", at probe_segv_unload_plugin.so+0xN, fault address 0xN"),
        Fault("ExitInAConstructor", "exit7_load", 3, 0, "", "",
              "the plugin exited with status 7 while loading"),
        Fault("ExitInInfoRequest", "exit2_info", 3, 0, "", "",
              "the plugin exited with status 2 in OnInfoRequest"),
        Fault("ExitZeroInInit", "exit0_init", 3, 0, kProbeDescription, "",
              "the plugin exited with status 0 in OnInit"),
        Fault("ExitInTheBanHook", "exit5_ban", 3, 0, kProbeFirstQueryThenSecond, kProbeInitErr,
              "the plugin exited with status 5 in the ban hook, query 2"),
        Fault("ExitInADestructor", "exit6_unload", 3, 0, kProbeWholeSession,
              kProbeInitErr + kProbeLeftOpen, "the plugin exited with status 6 while unloading"),
        // _exit() runs no handler of the process's: only the parent can tell.
        Fault("UnderscoreExitInAConstructor", "uexit3_load", 3, 0, "", "",
              "the plugin exited with status 3 while loading"),
        Fault("UnderscoreExitInInfoRequest", "uexit4_info", 3, 0, "", "",
              "the plugin exited with status 4 in OnInfoRequest"),
        Fault("UnderscoreExitZeroInInit", "uexit0_init", 3, 0, kProbeDescription, "",
              "the plugin exited with status 0 in OnInit"),
        Fault("UnderscoreExitInTheBanHook", "uexit9_ban", 3, 0, kProbeFirstQueryThenSecond,
              kProbeInitErr, "the plugin exited with status 9 in the ban hook, query 2"),
        // 127 is the loader's own stop only while it loads the plugin.
        Fault("UnderscoreExit127InInit", "uexit127_init", 3, 0, kProbeDescription, "",
              "the plugin exited with status 127 in OnInit"),
        Fault("UnderscoreExitInADestructor", "uexit1_unload", 3, 0, kProbeWholeSession,
              kProbeInitErr + kProbeLeftOpen, "the plugin exited with status 1 while unloading"),
        // Nothing it printed is lost, through the host or past it.
        Fault("PrintsThenEndsInInit", "print_init", 3, 0, kProbeDescription + kProbePrinted,
              kProbePrintedError, "the plugin exited with status 8 in OnInit"),
        Fault("PrintsThenEndsInTheBanHook", "print_ban", 3, 0,
              kProbeFirstQueryThenSecond + kProbePrinted, kProbeInitErr + kProbePrintedError,
              "the plugin exited with status 0 in the ban hook, query 2"),
        Fault("LoopsInAConstructor", "loop_load", 3, 0, "", "",
              "the plugin did not return within 0.2 seconds while loading, and was killed", "0.2"),
        Fault("LoopsInInit", "loop_init", 3, 0, kProbeDescription, "",
              "the plugin did not return within 1 second in OnInit, and was killed", "1"),
        Fault("LoopsInTheBanHook", "loop_ban", 3, 0, kProbeFirstQueryThenSecond, kProbeInitErr,
              "the plugin did not return within 0.25 seconds in the ban hook, query 2, and was "
              "killed",
              "0.25"),
        // The host's own descriptors closed do not keep it from telling.
        Fault("ClosesTheHostsDescriptorsThenLoops", "unwatch_ban", 3, 0, kProbeFirstQueryThenSecond,
              kProbeInitErr,
              "the plugin did not return within 0.25 seconds in the ban hook, query 2, and was "
              "killed",
              "0.25"),
        Fault("AbortInInit", "abort_init", -1, SIGABRT, kProbeDescription, "",
              "the plugin crashed with SIGABRT in OnInit, called from "
              "probe_abort_init_plugin.so+0xN"),
        // The kernel ends the child: nothing of it has to run on a stack that is used up.
        Fault("StackOverflowInInit", "overflow_init", -1, SIGSEGV, kProbeDescription, "",
              "the plugin crashed with SIGSEGV in OnInit, a stack overflow"
              ", at probe_overflow_init_plugin.so+0xN, fault address 0xN"),
        Fault("BusErrorInInit", "bus_init", -1, SIGBUS, kProbeDescription, "",
              "the plugin crashed with SIGBUS in OnInit"
              ", at probe_bus_init_plugin.so+0xN, fault address 0xN"),
        Fault("DivisionByZeroInTheBanHook", "fpe_ban", -1, SIGFPE, kProbeFirstQueryThenSecond,
              kProbeInitErr,
              "the plugin crashed with SIGFPE in the ban hook, query 2"
              ", at probe_fpe_ban_plugin.so+0xN"),
        Fault("IllegalInstructionInInfoRequest", "ill_info", -1, SIGILL, "", "",
              "the plugin crashed with SIGILL in OnInfoRequest"
              ", at probe_ill_info_plugin.so+0xN")),
    CaseName);

// The timeout is for each call, not for the session: a stream of queries
// that comes slowly, each long after the one before, is all answered.
TEST_F(PlughostRun, TimeoutIsForEachCall)
{
    // Four queries, each followed by a pause of 0.4 seconds, take about 1.6 seconds under a limit
    // of 0.2. A clock for the session, or one that went on while plughost waits for input, would
    // cut it off. With sh -c the first argument after the script is $0 and the next is $1: here
    // plughost and the plugin.
    const std::string slowly = "for i in 1 2 3 4; do echo '76561198000000001 0 A'; sleep 0.4; "
                               "done | exec \"$0\" --root list --timeout=0.2 \"$1\"";
    ProgramResult result =
        RunProgram({"/bin/sh", "-c", slowly, PLUGHOST_PATH, KESTRAWL_PLUGIN_PATH}, "", dir.Path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The tally of four refusals is enough to show that no query was lost, so the rest of the
    // output is not compared; the other suites do that.
    EXPECT_NE(result.out.find("plughost: done: 4 refused, 0 allowed\n"), std::string::npos)
        << result.out;
}

// Nor is the time a call spends back in the host the plugin's: a call that
// prints far more than a pipe holds, to a reader that takes a second to
// start, is not cut.
TEST_F(PlughostRun, TimeInTheHostIsNotThePlugins)
{
    int pipeEnds[2];
    // O_CLOEXEC keeps the programs started later from inheriting these two descriptors. A stray
    // copy of the write end in a child would hold the pipe open, and the reader would wait for an
    // end that does not come. ASSERT, because nothing below works without the pipe.
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    std::string out;
    // A thread has to drain the pipe while RunProgram waits: the output is more than the pipe
    // holds, so plughost could not end before someone reads. The thread alone touches out until it
    // is joined, which is why no lock is needed.
    std::thread reader([&] {
        // One second is well over the limit of 0.3. During it the pipe fills up and the plugin's
        // print call hangs in the host's write, so a clock that kept running there would end the
        // plugin.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        char buffer[65536];
        // read returns 0 once every write end is closed and the pipe is empty, and -1 on an error;
        // both end the loop. The bytes are appended by count, so a NUL among them would not cut
        // the text.
        for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
    });
    ProgramSetup setup;
    // The program writes into the pipe directly, so result.out is of no use in this test; the text
    // to look at is the one the thread collects.
    setup.stdoutFd = pipeEnds[1];
    setup.cwd = dir.Path();
    ProgramResult result =
        RunProgram({PLUGHOST_PATH, "--root", "probe", "--timeout", "0.3",
                    std::string(PROBE_DIR) + "/probe_flood_init_plugin.so", "1 2 A"},
                   setup);
    // The test's own copy of the write end must be closed before the join. As long as it is open,
    // read does not report the end of the stream, and join would wait for ever. It cannot be
    // closed before RunProgram either, which still has to hand it to the child.
    close(pipeEnds[1]);
    // After this the thread is done with out and with the read end, so the test may look at the
    // one and close the other.
    reader.join();
    close(pipeEnds[0]);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(out.find("[Probe] flood 04096 ....."), std::string::npos);
    // On failure the last 300 bytes are shown instead of the whole flood. The min keeps the start
    // position from wrapping below zero when less than 300 bytes arrived.
    EXPECT_NE(out.find("plughost: done: 1 refused, 0 allowed\n"), std::string::npos)
        << out.substr(out.size() - std::min<size_t>(out.size(), 300));
}

// A process the plugin started, which keeps the descriptors it was born
// with for seconds after the session, is a fault: plughost names it and
// kills it, and does not wait for it.
TEST_F(PlughostRun, PluginsOwnProcessIsKilledAndTold)
{
    auto start = std::chrono::steady_clock::now();
    ProgramResult result = Run({"--root", "probe", "{probes}/probe_fork_init_plugin.so", "1 2 A"});
    // The process left behind lives longer than this limit allows for, so a plughost that waited
    // for it, or for the descriptors it holds, would be too late here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Status 3 although the session itself went through: the next check finds its normal tally on
    // standard output. The leftover process alone turns the run into a failed one.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.out.find("plughost: done: 1 refused, 0 allowed\n"), std::string::npos)
        << result.out;
    // Holds positions inside result.err, not copies of the text, so result.err must stay alive and
    // unchanged until told has been used for the last time.
    std::smatch told;
    // The $ ties the match to the end of the text: this complaint must be the last one. The group
    // catches the process ID for the check below; the name in quotes may be anything that is not
    // empty.
    const std::regex line("plughost: the plugin left a process running after the session, "
                          "which plughost killed: process ([0-9]+) \"[^\"]+\"\n$");
    // Fatal because the next check builds a path from the caught number. Without a match that
    // number would be empty, the path would be /proc/ itself, and the failure would mislead.
    ASSERT_TRUE(std::regex_search(result.err, told, line)) << result.err;
    // A killed process keeps its entry in /proc as a zombie until its parent has collected it. The
    // missing entry therefore shows that it is gone entirely by the time plughost ends.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + told[1].str())) << told[1];
}

// Started with SIGCHLD ignored, as a caller may pass it on, plughost still
// learns how its child ended, by a crash or with a status of the session's.
TEST_F(PlughostRun, IgnoredChildSignalLosesNoEnd)
{
    // One row that ends by a signal and one that ends with a status of the session's. An ignored
    // SIGCHLD stays ignored across exec, and then the kernel discards a child's end unless the
    // parent sets the signal back: waiting for the child fails with ECHILD, and both kinds of end
    // would be lost.
    const struct {
        std::vector<std::string> args;
        int status;
        int signal;
        std::string err;
    } cases[] = {
        {{"--root", "probe", "{probes}/probe_segv_init_plugin.so"},
         -1,
         SIGSEGV,
         "plughost: the plugin crashed with SIGSEGV in OnInit, at probe_segv_init_plugin.so+0xN, "
         "fault "
         "address 0xN\n"},
        {{"--root", "list", "{kestrawl}", "x 0 A"},
         1,
         0,
         "plughost: query 1: player ID \"x\" is not an unsigned decimal number\n"},
    };
    for (const auto &c : cases) {
        // env has to be the program that is started, with plughost as its argument, so Run cannot
        // be used: it puts plughost first. The arguments are expanded by hand in the loop below
        // for the same reason.
        std::vector<std::string> args = {"/usr/bin/env", "--ignore-signal=CHLD", PLUGHOST_PATH};
        for (const std::string &arg : c.args)
            args.push_back(Expand(arg));
        ProgramResult result = RunProgram(args, "", dir.Path());
        // The row's expected error serves as its label in a failure, since these rows have no
        // name.
        EXPECT_EQ(result.exitCode, c.status) << c.err;
        EXPECT_EQ(result.signal, c.signal) << c.err;
        EXPECT_EQ(hosttest::WithPlaceNumbersAsN(result.err), c.err);
    }
}

// The processes whose memory holds the file at path.
std::vector<std::string> ProcessesMapping(const std::string &path)
{
    std::vector<std::string> found;
    // /proc also holds entries that are no processes, and processes may end during the walk. A
    // maps file that does not exist or may not be read simply leaves the stream empty, so it
    // counts as not holding the file and needs no special case.
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string maps = entry.path().string() + "/maps";
        std::ifstream file(maps);
        std::stringstream text;
        text << file.rdbuf();
        // A plain search for the path in the list of mappings. It would also hit a longer path
        // that starts alike, so callers pass a file whose name is theirs alone. A zombie has no
        // mappings left and is not found.
        if (text.str().find(path) != std::string::npos)
            found.push_back(entry.path().filename().string());
    }
    return found;
}

// A copy of the probe that loops in OnInit, in the test's own folder, so
// that no other test's run of it shows among the processes.
std::string OwnLoopingProbe(const hosttest::ScratchDir &dir)
{
    // The copy's path is what ProcessesMapping looks for. With the shared
    // probe_loop_init_plugin.so a test running at the same time, such as the LoopsInInit case,
    // would show up as a process left behind.
    std::string copy = dir.Path() + "/own-loop.so";
    std::filesystem::copy_file(std::string(PROBE_DIR) + "/probe_loop_init_plugin.so", copy);
    return copy;
}

// A call that never returns leaves no process behind, once plughost has
// told it.
TEST_F(PlughostRun, HangLeavesNoProcessBehind)
{
    const std::string loop = OwnLoopingProbe(dir);
    // Run expands the arguments, and the path of the copy passes through that unchanged, as it
    // holds no placeholder. No query is given: OnInit does not return, so none would be asked.
    ProgramResult result = Run({"--root", "probe", "--timeout", "0.1", loop});
    EXPECT_EQ(result.exitCode, 3);
    // Looked at once, without waiting. plughost must have ended the plugin's process before it
    // ends itself, which is stricter than what the next test asks for.
    EXPECT_EQ(ProcessesMapping(loop), std::vector<std::string>{});
}

// Nor does plughost's own end, by a signal sent to it alone while the
// plugin's call runs with no time limit.
TEST_F(PlughostRun, EndOfPlughostEndsThePlugin)
{
    const std::string loop = OwnLoopingProbe(dir);
    // The shell starts plughost in the background, gives it half a second to get into OnInit, and
    // sends SIGTERM to that one process, not to its group. --timeout 0 switches the limit off, so
    // the plugin's end cannot come from there. wait makes the shell collect the status before it
    // prints, and out.txt is shown last so that the two texts do not mix.
    const std::string killed = "\"$0\" --root probe --timeout 0 \"$1\" >out.txt 2>&1 & "
                               "sleep 0.5; kill -TERM $!; wait $!; echo \"status $?\"; cat out.txt";
    ProgramResult result =
        RunProgram({"/bin/sh", "-c", killed, PLUGHOST_PATH, loop}, "", dir.Path());
    // A shell reports an end by signal as 128 plus its number, and SIGTERM is 15: 143. The
    // description in out.txt shows that the plugin had been loaded and asked for it; without that
    // the check for leftovers would prove little.
    EXPECT_EQ(result.out, "status 143\n" + kProbeDescription);
    std::vector<std::string> left = ProcessesMapping(loop);
    // Looks up to 50 more times at intervals of 20 milliseconds, about a second in all. Here
    // plughost is gone and cannot wait for the plugin's process, so that process may outlast it by
    // a moment. The loop stops as soon as none is left.
    for (int wait = 0; wait < 50 && !left.empty(); wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = ProcessesMapping(loop);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    // If the test fails, the copy would go on looping and take up a processor. The check before
    // this uses EXPECT and not ASSERT so that this loop is still reached.
    for (const std::string &pid : left)
        kill(std::stoi(pid), SIGKILL);
}

// ---- Bad input -------------------------------------------------------------------------

RunCase Refused(const char *name, std::vector<std::string> args, int status, std::string err)
{
    // Expects an empty standard output: what is wrong is found before the plugin has described
    // itself, so there is neither a description nor a tally. The input is empty as well.
    return RunCase{name, std::move(args), "", status, "", std::move(err)};
}

// Status 2 stands for a command line or root that cannot be used, 3 for a plugin that cannot. The
// rows for broken files differ in one property each, so that each reaches its own message:
// cutphdr.so, for example, gives 52 + 2 * 32 = 116 bytes against the 84 it has. Expected errors
// contain placeholders too, since messages repeat the plugin's path as it was given; the one for
// an unknown import has it twice, from plughost and from the loader.
INSTANTIATE_TEST_SUITE_P(
    BadInput, PlughostCase,
    ::testing::Values(
        Refused("NoArguments", {}, 2, "plughost: no plugin given (try --help)\n"),
        Refused("UnknownOption", {"--verbose", "{kestrawl}"}, 2,
                "plughost: unknown option \"--verbose\" (try --help)\n"),
        Refused("AbbreviatedOption", {"--roo", "list", "{kestrawl}"}, 2,
                "plughost: unknown option \"--roo\"; options are written in full, as --root "
                "(try --help)\n"),
        Refused("MissingValue", {"{kestrawl}", "--timeout"}, 2,
                "plughost: --timeout needs a value (try --help)\n"),
        Refused("ValueForHelp", {"--help=yes"}, 2,
                "plughost: --help takes no value (try --help)\n"),
        Refused("BadTimeout", {"--timeout=1s", "{kestrawl}"}, 2,
                "plughost: --timeout takes a number of seconds from 0 to 86400, with at most 3 "
                "decimals, not \"1s\" (try --help)\n"),
        Refused("BadReasonSize", {"--reason-size", "0", "{kestrawl}"}, 2,
                "plughost: --reason-size takes a number of bytes from 1 to 1048576, not \"0\" "
                "(try --help)\n"),
        Refused("RootIsAFile", {"--root", "notelf.txt", "{kestrawl}"}, 2,
                "plughost: the file system root \"notelf.txt\" is not a directory\n"),
        Refused("RootMissing", {"--root", "nowhere", "{kestrawl}"}, 2,
                "plughost: cannot use the file system root \"nowhere\": No such file or "
                "directory\n"),
        Refused("PluginMissing", {"missing.so"}, 3,
                "plughost: plugin \"missing.so\" cannot be opened: No such file or directory\n"),
        Refused("PluginIsADirectory", {"list"}, 3, "plughost: plugin \"list\" is a directory\n"),
        Refused("PluginIsNotElf", {"notelf.txt"}, 3,
                "plughost: plugin \"notelf.txt\" is not an ELF file\n"),
        Refused("PluginIs64Bit", {"elf64.so"}, 3,
                "plughost: plugin \"elf64.so\" is not a 32-bit x86 ELF file\n"),
        Refused(
            "PluginIsTruncated", {"short.so"}, 3,
            "plughost: plugin \"short.so\" is truncated: 40 bytes, shorter than an ELF header\n"),
        Refused("PluginIsForArm", {"arm32.so"}, 3,
                "plughost: plugin \"arm32.so\" is not a 32-bit x86 ELF file\n"),
        Refused("PluginIsBigEndian", {"msb32.so"}, 3,
                "plughost: plugin \"msb32.so\" is not a 32-bit x86 ELF file\n"),
        Refused("PluginIsAnExecutable", {"exec32.so"}, 3,
                "plughost: plugin \"exec32.so\" is not a shared object\n"),
        Refused("PluginWithASegmentCutShort", {"cutseg.so"}, 3,
                "plughost: plugin \"cutseg.so\" is truncated: segment 0 ends at byte 4096 of a "
                "84-byte file\n"),
        Refused("PluginWithProgramHeadersCutShort", {"cutphdr.so"}, 3,
                "plughost: plugin \"cutphdr.so\" is truncated: its program headers end at byte "
                "116 of a 84-byte file\n"),
        Refused("PluginWithoutInfoRequest", {"{probe_noinfo}"}, 3,
                "plughost: plugin \"{probe_noinfo}\" does not export the entry point "
                "OnInfoRequest\n"),
        Refused("PluginWithoutInit", {"{probe_noinit}"}, 3,
                "plughost: plugin \"{probe_noinit}\" does not export the entry point OnInit\n"),
        Refused("PluginWithoutBanHook", {"{probe_nohook}"}, 3,
                "plughost: plugin \"{probe_nohook}\" does not export the entry point "
                "OnPlayerGetBanStatus\n"),
        // A C++ definition of another type is an overload, exported under
        // its C++ name: that name is what the developer needs to see.
        Refused("PluginWithBanHookOfAnotherType", {"{probes}/probe_cxxhook_plugin.so"}, 3,
                "plughost: plugin \"{probes}/probe_cxxhook_plugin.so\" does not export the entry "
                "point OnPlayerGetBanStatus; it exports the C++ name "
                "\"_Z20OnPlayerGetBanStatusP9baninfo_t\", a definition whose type is not the "
                "one the host's headers declare\n"),
        Refused("PluginWithUnknownImport", {"{probe_unresolved}"}, 3,
                "plughost: cannot load plugin \"{probe_unresolved}\": {probe_unresolved}: "
                "undefined symbol: Plugin_NoSuchService\n")),
    CaseName);

// The help and the version answer whatever else the line holds, before any
// plugin is loaded; after "--", "--version" is the plugin's name.
RunCase Answered(const char *name, std::vector<std::string> args, std::string out)
{
    // For runs that succeed by printing one text: status 0 and nothing on standard error. A
    // "{version}" in out is filled in by the test, not here.
    return RunCase{name, std::move(args), "", 0, std::move(out), ""};
}

// In HelpBeforeAPlugin and VersionBeforeAPlugin the plugin and a query are on the line as well,
// and the output must still be the answer alone, without a line from the plugin. The two Refused
// rows mark the other side: after "--", and for a single "-", the word is a file name, and the run
// ends with 3 because no such file exists.
INSTANTIATE_TEST_SUITE_P(
    Answers, PlughostCase,
    ::testing::Values(
        Answered("Help", {"--help"}, plughost::UsageText()),
        Answered("ShortHelp", {"-h"}, plughost::UsageText()),
        Answered("HelpBeforeAPlugin", {"{kestrawl}", "--help", "1 2 A"}, plughost::UsageText()),
        Answered("Version", {"--version"}, "{version}"),
        Answered("VersionBeforeAPlugin", {"--root", "list", "{kestrawl}", "--version", "1 2 A"},
                 "{version}"),
        Refused("VersionAfterTheOptions", {"--", "--version"}, 3,
                "plughost: plugin \"--version\" cannot be opened: No such file or directory\n"),
        Refused("DashIsAPlugin", {"-"}, 3,
                "plughost: plugin \"-\" cannot be opened: No such file or directory\n")),
    CaseName);

TEST_F(PlughostRun, UnreadableInputIsReported)
{
    // A directory as standard input opens, and every read of it fails.
    ProgramResult result = RunProgram({"/bin/sh", "-c", "exec \"$0\" --root list \"$1\" < empty",
                                       PLUGHOST_PATH, KESTRAWL_PLUGIN_PATH},
                                      "", dir.Path());
    // The same status as for a query not understood. The plugin has started by then and the tally
    // is still printed, so a failed read ends the list of queries in order instead of breaking the
    // session off.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, kKestrawlStart + "plughost: done: 0 refused, 0 allowed\n");
    EXPECT_EQ(result.err,
              "plughost: cannot read the queries from standard input: Is a directory\n");
}

// ---- The shipped example and the binary -------------------------------------------------

const std::string kExampleOut =
    "plughost: plugin \"Kestrawl\" version 1.0, for plugin handler version 4.0\n"
    "plughost: description: \"Blocks players by GUID before map load\"\n"
    "[Kestrawl] Loading blocklist from 'guidblocklist.txt'...\n"
    "[Kestrawl] Loaded 3 blocked GUIDs\n"
    "[Kestrawl] Plugin loaded. Add GUIDs to 'guidblocklist.txt' (one per line)\n"
    "plughost: ban query: player \"Alice\", player ID 76561198000000001, Steam ID "
    "76561198000000101\n"
    "[Kestrawl] Blocked player 'Alice' (GUID: 76561198000000001)\n" +
    kRefusedLine +
    "plughost: ban query: player \"Bob\", player ID 76561198000000102, Steam ID "
    "76561198000000042\n"
    "[Kestrawl] Blocked player 'Bob' (SteamID: 76561198000000042)\n" +
    kRefusedLine +
    "plughost: ban query: player \"Carol\", player ID 76561198000000103, Steam ID "
    "76561198000000104\n"
    "plughost: allowed\n"
    "plughost: done: 2 refused, 1 allowed\n";

// Read from the source tree at each call. The tarball test reads the packed copy instead and
// expects the same output from it.
std::string ExampleQueries()
{
    return ReadFile(std::string(KESTRAWL_SOURCE_DIR) + "/examples/queries.txt");
}

TEST(PlughostExample, RefusesTwoPlayersAndAllowsOne)
{
    // Calls RunPlughost directly, without the fixture's scratch files. The root "examples" is
    // relative, so it is the working directory, the source tree, that makes it the shipped folder.
    // kExampleOut is also expected of the unpacked release, so a change to the examples has to be
    // made there once for both.
    ProgramResult result = RunPlughost({"--root", "examples", KESTRAWL_PLUGIN_PATH},
                                       KESTRAWL_SOURCE_DIR, ExampleQueries());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kExampleOut);
    EXPECT_EQ(result.err, "");
}

// The files an operator unpacks, as the README lists them, besides SHA256SUMS.
const std::set<std::string> kTarballFiles{
    "README.md",
    "bin/kestrawl-check",
    "bin/plughost",
    "examples/ansible/README.md",
    "examples/ansible/deploy.yml",
    "examples/ansible/inventory.ini",
    "examples/ansible/restarted.yml",
    "examples/ansible/roles/kestrawl_list/action_plugins/kestrawl_fleet_lock.py",
    "examples/ansible/roles/kestrawl_list/defaults/main.yml",
    "examples/ansible/roles/kestrawl_list/handlers/main.yml",
    "examples/ansible/roles/kestrawl_list/library/kestrawl_list.py",
    "examples/ansible/roles/kestrawl_list/tasks/install.yml",
    "examples/ansible/roles/kestrawl_list/tasks/list.yml",
    "examples/ansible/roles/kestrawl_list/tasks/lock.yml",
    "examples/ansible/roles/kestrawl_list/tasks/main.yml",
    "examples/ansible/roles/kestrawl_list/tasks/package.yml",
    "examples/ansible/roles/kestrawl_list/tasks/report.yml",
    "examples/ansible/roles/kestrawl_list/tasks/restarted.yml",
    "examples/ansible/roles/kestrawl_list/tasks/rollback.yml",
    "examples/ansible/roles/kestrawl_list/vars/main.yml",
    "examples/ansible/rollback.yml",
    "examples/guidblocklist.txt",
    "examples/pitfalls.txt",
    "examples/queries.txt",
    "include/declarations.h",
    "include/function_declarations.h",
    "include/plugin_declarations.h",
    "plugins/kestrawl.so",
    "share/man/man1/kestrawl-check.1",
    "share/man/man1/plughost.1",
};

// Names relative to top, so the result can be compared with a fixed list wherever the tree lies.
// Directories are left out: one that holds no file does not show.
std::set<std::string> FilesUnder(const std::string &top)
{
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
        if (!entry.is_directory())
            files.insert(std::filesystem::relative(entry.path(), top).string());
    }
    return files;
}

// The names in a sha256sum listing: 64 hex digits, two blanks, the name.
std::set<std::string> ChecksummedNames(const std::string &listing)
{
    std::set<std::string> names;
    std::istringstream lines(listing);
    // The name starts at 64 + 2 = 66. A line that is too short to have one goes into the set as
    // "malformed: ..." and so makes the comparison fail with the line in view, where leaving it
    // out would hide it and cutting it could throw.
    for (std::string line; std::getline(lines, line);)
        names.insert(line.size() > 66 ? line.substr(66) : "malformed: " + line);
    return names;
}

// Packs the ci tree with the release's own script, once, and unpacks it.
class ReleaseTarball : public ::testing::Test
{
  protected:
    // Runs once before the first test of the suite, because packing is far slower than the checks.
    // All its tests look at the same tree, so none may change it: a file added under Top() would
    // break the comparison of the file list whenever that test ran later.
    static void SetUpTestSuite()
    {
        // Created before anything can fail, so dir is set even if packing does not work, and
        // TearDownTestSuite has an object to delete.
        dir = new hosttest::ScratchDir;
        ProgramResult pack = RunProgram(
            {"/bin/sh", PACKAGE_SCRIPT, KESTRAWL_BINARY_DIR, PACKAGE_FILE_NAME, dir->Path()});
        ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;
        // Unpacks with the system's tar in the same folder, as a user would. The archive's name is
        // put together from string literals, so PACKAGE_FILE_NAME has to be defined as one.
        ProgramResult unpack = RunProgram(
            {"/usr/bin/env", "tar", "xzf", PACKAGE_FILE_NAME ".tar.gz"}, "", dir->Path());
        ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    }
    static void TearDownTestSuite()
    {
        // The static pointer owns the folder, and no fixture object's destructor would free it. It
        // is set to null afterwards, so that it does not point at a deleted object if the suite is
        // set up again, as with --gtest_repeat.
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(HasFatalFailure()); }

    // Ends with a slash, so callers add a name directly. It reads dir and may be called between
    // SetUpTestSuite and TearDownTestSuite, not before or after.
    static std::string Top() { return dir->Path() + "/" PACKAGE_FILE_NAME "/"; }

    // Static because the suite's set-up runs before a fixture object exists, and a pointer so that
    // the folder is made at that moment and not when the test program starts.
    static hosttest::ScratchDir *dir;
};

hosttest::ScratchDir *ReleaseTarball::dir = nullptr;

TEST_F(ReleaseTarball, HoldsTheInstalledFilesEachWithItsChecksum)
{
    std::set<std::string> expected = kTarballFiles;
    // The list of checksums is in the tree but cannot contain its own, hence two expectations: the
    // files found include it, the names listed in it do not.
    expected.insert("SHA256SUMS");
    EXPECT_EQ(FilesUnder(Top()), expected);
    EXPECT_EQ(ChecksummedNames(ReadFile(Top() + "SHA256SUMS")), kTarballFiles);
    // The comparison above covers the names, this the contents. --strict turns a badly formed line
    // into a failure, where sha256sum would otherwise just warn. The names in the list are
    // relative, so it has to run in Top().
    ProgramResult check =
        RunProgram({"/usr/bin/env", "sha256sum", "--check", "--strict", "SHA256SUMS"}, "", Top());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    // Byte for byte the plugin that the rest of this program tests, so what those tests show holds
    // for the packed one too. A package made from an older build would differ here.
    EXPECT_EQ(ReadFile(Top() + "plugins/kestrawl.so"), ReadFile(KESTRAWL_PLUGIN_PATH));
    EXPECT_EQ(ReadFile(Top() + "README.md"), ReadFile(KESTRAWL_SOURCE_DIR "/README.md"));
    for (const char *page : {"kestrawl-check.1", "plughost.1"}) {
        EXPECT_EQ(ReadFile(Top() + "share/man/man1/" + page),
                  ReadFile(std::string(KESTRAWL_SOURCE_DIR "/man/") + page));
    }
}

// An operator on a server can tell which release it holds, and read the help.
TEST_F(ReleaseTarball, ItsProgramsTellTheirVersionAndHelp)
{
    for (const std::string program : {"kestrawl-check", "plughost"}) {
        ProgramResult version = RunProgram({Top() + "bin/" + program, "--version"});
        EXPECT_EQ(version.exitCode, 0) << program;
        EXPECT_EQ(version.out, hosttest::ExpectedVersionText(program));
        ProgramResult help = RunProgram({Top() + "bin/" + program, "--help"});
        EXPECT_EQ(help.exitCode, 0) << program;
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // test for a prefix that does not search the whole text.
        EXPECT_EQ(help.out.rfind("usage: " + program + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("\nExit status:"), std::string::npos) << help.out;
    }
}

// Its own programs on its own examples, as the README's install steps run them.
TEST_F(ReleaseTarball, ItsProgramsRunItsExamples)
{
    // Root and plugin are given relative to Top(), so the run uses the unpacked files alone. Were
    // the archive to lack one of them, the run would fail even with the build tree in place.
    ProgramResult run =
        RunProgram({Top() + "bin/plughost", "--root", "examples", "plugins/kestrawl.so"},
                   ReadFile(Top() + "examples/queries.txt"), Top());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kExampleOut);

    // The same relative name for both programs, each run from its own tree. If the output repeats
    // the name, it is the same in both, and the two texts can be compared directly.
    const std::string list = "examples/guidblocklist.txt";
    ProgramResult shipped = RunProgram({Top() + "bin/kestrawl-check", list}, "", Top());
    ProgramResult built = RunProgram({KESTRAWL_CHECK_PATH, list}, "", KESTRAWL_SOURCE_DIR);
    EXPECT_EQ(shipped.exitCode, 0) << shipped.err;
    EXPECT_EQ(shipped.out, built.out);
    // Guards against two outputs that agree but say nothing useful. The number is the one the
    // plugin reports for the same file in kExampleOut, "Loaded 3 blocked GUIDs".
    EXPECT_NE(shipped.out.find("3 entries"), std::string::npos) << shipped.out;
}

TEST(PlughostBinary, ExportsTheSixServices)
{
    ElfDynamicInfo elf;
    std::string error;
    ASSERT_TRUE(ReadElfDynamicInfo(PLUGHOST_PATH, &elf, &error)) << error;
    // A plugin's calls to the host are resolved against plughost's dynamic symbols when it is
    // loaded. A service missing there would refuse each plugin that uses it, with the "undefined
    // symbol" error seen in the BadInput suite, so the set found must be equal to the expected
    // one.
    EXPECT_EQ(hostservices::Among(elf.defined), hostservices::kSix);
#ifdef PLUGHOST_STATIC_RUNTIME
    // _Znwj is the 32-bit mangled name of operator new. Symbols of the executable are looked up
    // before those of libraries, so if plughost exported its own copy, plugins would be bound to
    // it instead of to their own C++ runtime.
    EXPECT_EQ(elf.defined.count("_Znwj"), 0u) << "the static C++ runtime leaks into the exports";
#endif
}

// Built on Debian 12, plughost needs its glibc, 2.36, at most; the release,
// built in Debian 11, is held to 2.31 by tests/release/check_floor.sh.
TEST(PlughostBinary, NeedsNoCLibraryNewerThanDebian12s)
{
    ElfDynamicInfo elf;
    std::string error;
    ASSERT_TRUE(ReadElfDynamicInfo(PLUGHOST_PATH, &elf, &error)) << error;
    // Checked first and fatally: without an entry for libc.so.6 there would be no version to
    // compare, and the limit below would say nothing.
    ASSERT_EQ(elf.versionNeeds.count("libc.so.6"), 1u);
    // Vectors compare number by number, so {2, 9} counts as older than {2, 36}, which a comparison
    // of the texts "2.9" and "2.36" would get wrong. The parentheses around the vector keep its
    // comma from being taken for one between the macro's arguments.
    EXPECT_LE(HighestGlibcNeeded(elf), (std::vector<int>{2, 36}));
}

} // namespace
