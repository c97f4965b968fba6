// How the programs read their options with the C library's getopt_long, and
// the words in which they tell a mistake in one.  Each program keeps its own
// table and its own rules; this is the part that is alike for all of them.
#pragma once

#include <getopt.h>

#include <string>

namespace hostside
{

// The words a program's mistakes may differ in.
struct OptionWords {
    const char *unknownHint = "";                 // follows "unknown option X"
    const char *(*valueName)(int code) = nullptr; // what the value is called; null: "value"
};

// Makes the next NextOption() start from argv's first argument, as on a
// second command line in the same process, and keeps getopt from printing.
void StartOptions();

// getopt_long's next code for argv, and in *typed the argument it came from.
// shortOptions starts with "-:": each operand comes back in its place, as
// code 1, so that options may follow operands whatever POSIXLY_CORRECT says
// and argv is never permuted; a missing value comes back as ':'.
int NextOption(int argc, const char *const *argv, const char *shortOptions, const option *table,
               const char **typed);

// What is wrong with typed, for which NextOption() returned code (not 1), or
// "": an unknown option, a start of a long name instead of the whole name, a
// missing value or a value given to an option that takes none.  The short
// options are letters that take no value.
std::string OptionMistake(const option *table, int code, const char *typed,
                          const OptionWords &words);

// NextOption() and OptionMistake() in one step: the next code, and in
// *mistake what is wrong with its option, or "" (always "" for an operand
// and at the end).
int ReadOption(int argc, const char *const *argv, const char *shortOptions, const option *table,
               const OptionWords &words, std::string *mistake);

// One option's lines in --help, as both programs lay them out: "  LABEL",
// then its text from the 22nd column, on the label's line when the label
// leaves room for two blanks, else on the next; each further line of text
// (after a '\n' in text) starts at that column too.
std::string HelpLines(const std::string &label, const char *text);

} // namespace hostside
