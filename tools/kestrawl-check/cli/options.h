// kestrawl-check's options, one row each: its names, the value it takes, the
// modes it goes with, its lines of --help and what it sets.  getopt_long's
// table, --help's option lines, the check of an option given in a mode it
// does not go with and the manual page's test are all made from the rows, so
// that an option is added in one place.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace listcheck
{

// The modes an option goes with, as a set of bits.
enum ModeBits : unsigned {
    kInCheck = 1,
    kInFix = 2,
    kInInstall = 4,
    kInEveryMode = kInCheck | kInFix | kInInstall,
};

struct Option;

// What the options have said so far, as the parser reads them.
struct ParsedLine {
    CommandLine command;
    bool fix = false;
    bool install = false;
    bool stdinName = false;   // --stdin-filename was given
    bool restAreIds = false;  // --id was given: every later argument is an ID text
    Mode asked = Mode::Check; // the first --help or --version
    std::string mistake;      // the first, told when neither was asked
    std::vector<std::string> names;
    std::vector<const Option *> given; // the rows of the options on the line

    // Keeps why, unless an earlier mistake is kept already.
    void Mistake(const std::string &why);
};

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

// The row whose long name is name.
const Option &OptionNamed(const char *name);

// getopt_long's table of Options(), ended by a row of zeros, and its string of
// short options; NextOption() tells what their "-:" asks of it.
const option *LongOptions();
const char *ShortOptions();

// The row whose option getopt_long returned code for, or nullptr.
const Option *OptionOfCode(int code);

// The lines --help gives the options that go with exactly the modes of modes.
std::string OptionHelp(unsigned modes);

// The first option of line, in the order of Options(), that does not go
// with mode, as the line that says so; or "".
std::string Misplaced(const ParsedLine &line, Mode mode);

} // namespace listcheck
