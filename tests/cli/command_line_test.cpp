// The one command line: every mode with every option, the rules for "--",
// "--id" and "-", and DEST as given, through the parser itself.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace
{

using listcheck::CommandLine;
using listcheck::Mode;

// What a command line means, written out short: the mode, then the flags
// that are set (q json strict in-place force dry-run, and max-removed=N),
// then FILE, DEST, the name shown for FILE and the IDs.
struct Meaning {
    Mode mode;
    std::string flags;
    std::string file;
    std::string dest{};
    std::string shownAs{};
    std::vector<std::string> ids = {};
};

std::string Flags(const CommandLine &line)
{
    std::string flags;
    for (const auto &[set, name] : {std::pair<bool, const char *>{line.quiet, "q"},
                                    {line.json, "json"},
                                    {line.request.rules.strict, "strict"},
                                    {line.inPlace, "in-place"},
                                    {line.request.force, "force"},
                                    {line.request.dryRun, "dry-run"},
                                    {line.request.asOwner, "as-owner"}}) {
        if (set)
            flags += std::string(flags.empty() ? "" : " ") + name;
    }
    if (line.request.maxRemoved)
        flags += (flags.empty() ? "max-removed=" : " max-removed=") +
                 std::to_string(*line.request.maxRemoved);
    return flags;
}

struct ParseCase {
    std::vector<std::string> args; // after the program's name; FOLDER stands for a folder
    Meaning meaning;
    std::string error{}; // when not empty, the parse fails with it
};

CommandLine Parse(std::vector<std::string> args, std::string *error, bool *ok)
{
    args.insert(args.begin(), "kestrawl-check");
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    CommandLine line;
    line.quiet = true; // whatever was there before is gone
    line.ids = {"stale"};
    *error = "stale";
    // getopt_long's own messages stay unsaid: the program says one line.
    testing::internal::CaptureStderr();
    *ok = listcheck::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line, error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return line;
}

const char kTry[] = "; kestrawl-check --help shows how to run it";

// Parses each case's line, FOLDER replaced by folder, and holds it to the
// case's meaning or error.
void ExpectMeanings(const std::vector<ParseCase> &cases, const std::string &folder)
{
    for (const ParseCase &c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string &arg : c.args) {
            std::string a = arg;
            if (a.rfind("FOLDER", 0) == 0)
                a.replace(0, 6, folder);
            args.push_back(a);
            shown += " [" + arg + "]";
        }
        SCOPED_TRACE(shown);
        std::string error;
        bool ok = false;
        const CommandLine line = Parse(args, &error, &ok);
        if (!c.error.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(line.mode, c.meaning.mode);
        EXPECT_EQ(Flags(line), c.meaning.flags);
        EXPECT_EQ(line.request.file, c.meaning.file);
        EXPECT_EQ(line.request.dest, c.meaning.dest);
        EXPECT_EQ(line.request.shownAs, c.meaning.shownAs);
        EXPECT_EQ(line.ids, c.meaning.ids);
    }
}

TEST(CommandLine, EveryModeWithEveryOption)
{
    hosttest::ScratchDir dir;
    const std::string folder = dir.MakeDir("server");
    const std::string t = kTry;
    const std::vector<ParseCase> cases = {
        // A check, with the options that go with it, wherever they stand.
        {{"list.txt"}, {Mode::Check, "", "list.txt", "", "list.txt"}},
        {{"-q", "list.txt"}, {Mode::Check, "q", "list.txt", "", "list.txt"}},
        {{"list.txt", "--quiet"}, {Mode::Check, "q", "list.txt", "", "list.txt"}},
        {{"--json", "list.txt"}, {Mode::Check, "json", "list.txt", "", "list.txt"}},
        {{"-q", "--json", "list.txt", "--id", "a", "-b"},
         {Mode::Check, "q json", "list.txt", "", "list.txt", {"a", "-b"}}},
        // --id starts the IDs wherever it stands, "--" or not, to the end.
        {{"--id", "a", "list.txt"}, {}, "no list file given" + t},
        {{"--", "list.txt", "--id", "--json"},
         {Mode::Check, "", "list.txt", "", "list.txt", {"--json"}}},
        {{"list.txt", "--id"}, {}, "--id needs at least one ID text"},
        // "--" makes every later argument a name.
        {{"--", "-q"}, {Mode::Check, "", "-q", "", "-q"}},
        {{"--", "--fix", "x"}, {}, "one list file at a time ('--fix' and 'x')"},
        // "-" is standard input, in every mode, and may be named.
        {{"-"}, {Mode::Check, "", "-", "", "-"}},
        {{"--stdin-filename", "a b.txt", "-"}, {Mode::Check, "", "-", "", "a b.txt"}},
        {{"-", "--stdin-filename", "-x"}, {Mode::Check, "", "-", "", "-x"}},
        {{"--stdin-filename"}, {}, "--stdin-filename needs a NAME"},
        {{"--stdin-filename", "n", "list.txt"},
         {},
         "--stdin-filename names standard input, but FILE is 'list.txt'"},
        // --fix, to standard output or in place.
        {{"--fix", "list.txt"}, {Mode::Fix, "", "list.txt", "", "list.txt"}},
        {{"--fix", "-q", "--json", "-"}, {Mode::Fix, "q json", "-", "", "-"}},
        {{"--in-place", "list.txt", "--fix"}, {Mode::Fix, "in-place", "list.txt", "", "list.txt"}},
        {{"--fix", "--in-place", "-q", "--json", "--", "-l"},
         {Mode::Fix, "q json in-place", "-l", "", "-l"}},
        {{"--fix", "--in-place", "-"},
         {},
         "--fix --in-place replaces FILE, and standard input is no file to replace; send the "
         "mended list of kestrawl-check --fix - to a file"},
        {{"--fix", "list.txt", "--id", "1"},
         {},
         "--id goes with a check, not with --fix or --install; check IDs against the list in a "
         "second run"},
        {{"--in-place", "list.txt"}, {}, "--in-place goes with --fix"},
        {{"--fix"}, {}, "no list file given" + t},
        {{"--fix", "a", "b"}, {}, "one list file at a time ('a' and 'b')"},
        // --install FILE DEST, in cp's order, with its options anywhere.
        {{"--install", "new.txt", "live.txt"},
         {Mode::Install, "", "new.txt", "live.txt", "new.txt"}},
        {{"--force", "--install", "new.txt", "live.txt", "--dry-run", "-q", "--json"},
         {Mode::Install, "q json force dry-run", "new.txt", "live.txt", "new.txt"}},
        {{"--install", "--", "-n", "-d"}, {Mode::Install, "", "-n", "-d", "-n"}},
        {{"--install", "-", "live.txt", "--stdin-filename", "new.txt"},
         {Mode::Install, "", "-", "live.txt", "new.txt"}},
        {{"--install", "new.txt"},
         {},
         "--install takes FILE and DEST, in that order, and 1 name was given" + t},
        {{"--install", "a", "b", "c"},
         {},
         "--install takes FILE and DEST, in that order, and 3 names were given" + t},
        {{"--install", "new.txt", "-"},
         {},
         "DEST cannot be standard input; name a file called - as ./-"},
        {{"--install", "a", "b", "--id", "1"},
         {},
         "--id goes with a check, not with --fix or --install; check IDs against the list in a "
         "second run"},
        {{"--install", "--fix", "a", "b"}, {}, "--fix and --install are two modes; give one"},
        {{"--force", "list.txt"}, {}, "--force goes with --install"},
        {{"--dry-run", "--fix", "list.txt"}, {}, "--dry-run goes with --install"},
        // --as-owner, for a mode that writes a file in its folder.
        {{"--install", "--as-owner", "new.txt", "live.txt"},
         {Mode::Install, "as-owner", "new.txt", "live.txt", "new.txt"}},
        {{"--as-owner", "--fix", "--in-place", "list.txt"},
         {Mode::Fix, "in-place as-owner", "list.txt", "", "list.txt"}},
        {{"--fix", "--as-owner", "list.txt"},
         {},
         "--as-owner goes with --fix only with --in-place: --fix alone writes no file"},
        {{"--as-owner", "list.txt"}, {}, "--as-owner goes with --fix or --install"},
        // DEST is kept as given, a folder too: the install's walk decides
        // what it names.
        {{"--install", "new.txt", "FOLDER"}, {Mode::Install, "", "new.txt", folder, "new.txt"}},
        {{"--install", "new.txt", "FOLDER/"},
         {Mode::Install, "", "new.txt", folder + "/", "new.txt"}},
        {{"--install", "new.txt", "no/such/"},
         {Mode::Install, "", "new.txt", "no/such/", "new.txt"}},
        {{"--install", "new.txt", "FOLDER/other.txt"},
         {Mode::Install, "", "new.txt", folder + "/other.txt", "new.txt"}},
        {{"--install", "new.txt", ""}, {Mode::Install, "", "new.txt", "", "new.txt"}},
        // Unknown options, and asking for help, which answers whatever else
        // the line holds, up to a "--" or an --id.
        {{"-x", "list.txt"}, {}, "unknown option \"-x\"" + t},
        {{"--install", "a", "b", "--quiet=1"}, {}, "--quiet takes no value"},
        {{}, {}, "no list file given" + t},
        {{"--help"}, {Mode::Help, "", ""}},
        {{"-h", "-x"}, {Mode::Help, "", ""}},
        {{"--install", "a", "--version"}, {Mode::Version, "", ""}},
        {{"--fix", "--in-place", "-", "--help"}, {Mode::Help, "", ""}},
        {{"--", "--help"}, {Mode::Check, "", "--help", "", "--help"}},
        {{"list.txt", "--id", "--help"}, {Mode::Check, "", "list.txt", "", "list.txt", {"--help"}}},
    };
    ExpectMeanings(cases, folder);
}

// The forms GNU tools take, and each way to get them wrong.
TEST(CommandLine, TakesTheFormsGnuToolsTake)
{
    const std::string t = kTry;
    const std::string written = "; options are written in full, as --";
    const std::vector<ParseCase> cases = {
        // A value after an '=' is the value as the next argument is; only
        // the first '=' ends the name, and the value may be empty.
        {{"--stdin-filename=a b.txt", "-"}, {Mode::Check, "", "-", "", "a b.txt"}},
        {{"-", "--stdin-filename=a=b"}, {Mode::Check, "", "-", "", "a=b"}},
        {{"--stdin-filename=", "-"}, {Mode::Check, "", "-", "", ""}},
        {{"--install", "--stdin-filename=new.txt", "-", "live.txt"},
         {Mode::Install, "", "-", "live.txt", "new.txt"}},
        // The next argument is the value even when it looks like an option.
        {{"--stdin-filename", "--json", "-"}, {Mode::Check, "", "-", "", "--json"}},
        {{"--stdin-filename", "--help", "-"}, {Mode::Check, "", "-", "", "--help"}},
        {{"--stdin-filename", "--id", "-"}, {Mode::Check, "", "-", "", "--id"}},
        {{"--stdin-filename", "--", "-", "--json"}, {Mode::Check, "json", "-", "", "--"}},
        {{"--stdin-filename=--", "--", "-"}, {Mode::Check, "", "-", "", "--"}},
        // --id=TEXT is the first ID text; the rest follow it.
        {{"list.txt", "--id=a", "-b", "--json"},
         {Mode::Check, "", "list.txt", "", "list.txt", {"a", "-b", "--json"}}},
        {{"list.txt", "--id="}, {Mode::Check, "", "list.txt", "", "list.txt", {""}}},
        // Options after the operands, and among them.
        {{"--fix", "list.txt", "--json", "-q"}, {Mode::Fix, "q json", "list.txt", "", "list.txt"}},
        {{"new.txt", "--force", "live.txt", "--install"},
         {Mode::Install, "force", "new.txt", "live.txt", "new.txt"}},
        // "--" before names that look like options; "-" stays standard input.
        {{"--json", "--", "--stdin-filename=x"},
         {Mode::Check, "json", "--stdin-filename=x", "", "--stdin-filename=x"}},
        {{"--", "--id=1"}, {Mode::Check, "", "--id=1", "", "--id=1"}},
        {{"--fix", "--", "-"}, {Mode::Fix, "", "-", "", "-"}},
        {{"--", "-", "--", "--id", "1"}, {}, "one list file at a time ('-' and '--')"},
        // Short options together in one argument.
        {{"-qq", "list.txt"}, {Mode::Check, "q", "list.txt", "", "list.txt"}},
        {{"-qh", "list.txt"}, {Mode::Help, "", ""}},
        {{"-hq"}, {Mode::Help, "", ""}},
        // --strict in every mode, wherever it stands.
        {{"list.txt", "--strict"}, {Mode::Check, "strict", "list.txt", "", "list.txt"}},
        {{"--fix", "--strict", "-"}, {Mode::Fix, "strict", "-", "", "-"}},
        {{"--install", "n", "l", "-q", "--strict"}, {Mode::Install, "q strict", "n", "l", "n"}},
        // A value given to an option that takes none.
        {{"--json=yes", "list.txt"}, {}, "--json takes no value"},
        {{"--strict=1", "list.txt"}, {}, "--strict takes no value"},
        {{"--str", "list.txt"}, {}, "unknown option \"--str\"" + written + "strict"},
        {{"--fix=", "list.txt"}, {}, "--fix takes no value"},
        {{"--help=1"}, {}, "--help takes no value"},
        {{"--version=1"}, {}, "--version takes no value"},
        // A missing value, wherever the option stands.
        {{"-", "--stdin-filename"}, {}, "--stdin-filename needs a NAME"},
        // A start of a name, unique or not, and a longer name.
        {{"--jso", "list.txt"}, {}, "unknown option \"--jso\"" + written + "json"},
        {{"--stdin=n", "-"}, {}, "unknown option \"--stdin=n\"" + written + "stdin-filename"},
        {{"-", "--stdin"}, {}, "unknown option \"--stdin\"" + written + "stdin-filename"},
        {{"--js=1", "list.txt"}, {}, "unknown option \"--js=1\"" + written + "json"},
        {{"--he"}, {}, "unknown option \"--he\"" + written + "help"},
        {{"--in", "list.txt"}, {}, "unknown option \"--in\"" + t},
        {{"--i", "list.txt"}, {}, "unknown option \"--i\"" + t},
        {{"--jsonx", "list.txt"}, {}, "unknown option \"--jsonx\"" + t},
        {{"--frob=1", "list.txt"}, {}, "unknown option \"--frob=1\"" + t},
        // An argument may be of any size; the line shows its start.
        {{"--" + std::string(200, 'x'), "list.txt"},
         {},
         "unknown option \"--" + std::string(38, 'x') + "\"..." + t},
        {{"--stdin=" + std::string(200, 'y'), "-"},
         {},
         "unknown option \"--stdin=" + std::string(32, 'y') + "\"..." + written + "stdin-filename"},
        // An unknown letter among known ones is named alone.
        {{"-qx", "list.txt"}, {}, "unknown option \"-x\"" + t},
        {{"-json", "list.txt"}, {}, "unknown option \"-j\"" + t},
        // The first mistake is told, one before --id included ...
        {{"-x", "--jso", "list.txt"}, {}, "unknown option \"-x\"" + t},
        {{"--json=1", "list.txt", "--id"}, {}, "--json takes no value"},
        {{"-x", "list.txt", "--id", "1"}, {}, "unknown option \"-x\"" + t},
        // ... unless help or the version is asked, before or after it.
        {{"--jso", "-h"}, {Mode::Help, "", ""}},
        {{"--json=1", "--version", "--help"}, {Mode::Version, "", ""}},
        {{"--stdin-filename", "-h"}, {}, "no list file given" + t},
        {{"-", "-q", "--id=--help"}, {Mode::Check, "q", "-", "", "-", {"--help"}}},
    };
    ExpectMeanings(cases, "");
}

// --max-removed takes a count of entries, digits only, as every unsigned
// number of ours is read; anything else is a mistake that names it.
TEST(CommandLine, MaxRemovedTakesACount)
{
    const std::string takes = "--max-removed takes a number of entries, 0 or more, not ";
    const std::vector<ParseCase> cases = {
        {{"--install", "n", "l", "--max-removed", "3"},
         {Mode::Install, "max-removed=3", "n", "l", "n"}},
        {{"--max-removed=0", "--install", "n", "l"},
         {Mode::Install, "max-removed=0", "n", "l", "n"}},
        {{"--install", "n", "l", "--max-removed", "18446744073709551615", "--force", "--dry-run"},
         {Mode::Install, "force dry-run max-removed=18446744073709551615", "n", "l", "n"}},
        // The last one given counts, as for every option that takes a value.
        {{"--install", "n", "l", "--max-removed=9", "--max-removed=2"},
         {Mode::Install, "max-removed=2", "n", "l", "n"}},
        {{"--install", "n", "l"}, {Mode::Install, "", "n", "l", "n"}},
        {{"--install", "n", "l", "--max-removed="}, {}, takes + "\"\""},
        {{"--install", "n", "l", "--max-removed", "-1"}, {}, takes + "\"-1\""},
        {{"--install", "n", "l", "--max-removed", "+1"}, {}, takes + "\"+1\""},
        {{"--install", "n", "l", "--max-removed", " 1"}, {}, takes + "\" 1\""},
        {{"--install", "n", "l", "--max-removed", "1x"}, {}, takes + "\"1x\""},
        {{"--install", "n", "l", "--max-removed", "0x10"}, {}, takes + "\"0x10\""},
        {{"--install", "n", "l", "--max-removed", "18446744073709551616"},
         {},
         takes + "\"18446744073709551616\""},
        {{"--install", "n", "l", "--max-removed", std::string(100, '9')},
         {},
         takes + "\"" + std::string(40, '9') + "\"..."},
        {{"--install", "n", "l", "--max-removed"}, {}, "--max-removed needs an N"},
        {{"--install", "n", "l", "--max-remove=1"},
         {},
         "unknown option \"--max-remove=1\"; options are written in full, as --max-removed"},
        {{"--max-removed", "1", "list.txt"}, {}, "--max-removed goes with --install"},
        {{"--fix", "--max-removed=1", "list.txt"}, {}, "--max-removed goes with --install"},
        // The first mistake is told: a bad count before a misplaced option.
        {{"--max-removed=x", "--force", "list.txt"}, {}, takes + "\"x\""},
        {{"--max-removed=x", "--help"}, {Mode::Help, "", ""}},
    };
    ExpectMeanings(cases, "");
}

// A program may be started with no arguments at all, not even its name.
TEST(CommandLine, EmptyArgumentVectorIsNoListFile)
{
    const char *argv[] = {nullptr, "list.txt", nullptr};
    CommandLine line;
    std::string error;
    EXPECT_FALSE(listcheck::ParseCommandLine(0, argv, &line, &error));
    EXPECT_EQ(error, std::string("no list file given") + kTry);
}

// With POSIXLY_CORRECT set, getopt would stop at the first operand; the
// checker's options still stand anywhere.
TEST(CommandLine, OptionsAfterOperandsWhatTheEnvironmentSays)
{
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    ExpectMeanings({{{"list.txt", "--json", "--stdin-filename=x"},
                     {},
                     "--stdin-filename names standard input, but FILE is 'list.txt'"},
                    {{"--fix", "list.txt", "--in-place"},
                     {Mode::Fix, "in-place", "list.txt", "", "list.txt"}}},
                   "");
    ASSERT_EQ(unsetenv("POSIXLY_CORRECT"), 0);
}

} // namespace
