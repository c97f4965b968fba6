// kestrawl-check's command line: the one place that turns the arguments into
// what to do, so that every mode shares one rule for "--", "--id", "-" and
// the options that work everywhere.
#pragma once

#include <string>
#include <vector>

#include "install/install.h"

namespace listcheck
{

enum class Mode { Check, Fix, Install, Help, Version };

// The FILE that stands for standard input.
constexpr const char kStandardInput[] = "-";

// What each mode needs, as the modes take it: an install is given request
// as it stands, and a check and a mend read their FILE, its name and
// --strict from it too.
struct CommandLine {
    Mode mode = Mode::Check;
    bool quiet = false;   // only warnings, --id verdicts and failures
    bool json = false;    // one JSON object on standard output instead of text
    bool inPlace = false; // --fix: FILE itself is replaced by the mended list
    // FILE (kStandardInput for standard input), how the lines name it (FILE,
    // or --stdin-filename's NAME) and --strict's rules; for --install, DEST
    // as given, --force and --dry-run.
    listinstall::InstallRequest request;
    std::vector<std::string> ids; // a check's --id texts
};

// The modes an option goes with, as a set of bits.
enum ModeBits : unsigned {
    kInCheck = 1,
    kInFix = 2,
    kInInstall = 4,
    kInEveryMode = kInCheck | kInFix | kInInstall,
};

// What the options have said so far, as the parser reads them.
struct ParsedLine;

// One option, one row: its names, the value it takes, the modes it goes
// with, its lines of --help and what it sets.  getopt_long's table, --help's
// option lines, the check of an option given in a mode it does not go with
// and the manual page's test are all made from the rows, so that an option
// is added in one place.
struct Option {
    const char *name; // the long name without "--"; "" for "--" itself, which getopt_long reads
    char letter;      // the short name, or 0
    // What --help calls its value, and the line that tells it is missing;
    // nullptr when it takes none.
    const char *value;
    int hasArg;     // getopt_long's: no_argument, required_argument or optional_argument
    unsigned modes; // ModeBits
    // Its text in --help, lines split at '\n'; nullptr when the paragraph
    // of its mode introduces it (--fix, --install).
    const char *help;
    // What follows "--NAME goes with MODE, " when it is given in another
    // mode; nullptr for nothing.
    const char *elsewhere;
    // Sets what it asks for; value is its value, or nullptr.
    void (*take)(const char *value, ParsedLine *line);
};

// Every option, in the order --help lists those of one paragraph.
const std::vector<Option> &Options();

// The lines --help gives the options that go with exactly the modes of modes.
std::string OptionHelp(unsigned modes);

// Parses argv with getopt_long.  Options may stand anywhere before a "--",
// which makes every later argument a name, even one that starts with "-".
// An option's value is the next argument or follows an '='
// ("--stdin-filename=NAME"); an option is written in full.  "--id" starts
// the list of ID texts wherever it stands, "--" included, and that list runs
// to the end; "--id=TEXT" is its first text.  -h, --help and --version
// before any "--" or "--id" answer whatever else the line holds, mistakes
// included, since asking is never a mistake.  On a mistake returns false
// with the one line that says why in *error, without the program's name:
// the first mistake on the line.
bool ParseCommandLine(int argc, const char *const *argv, CommandLine *command, std::string *error);

} // namespace listcheck
