// kestrawl-check's one command-line parser, over the C library's getopt_long.
#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli/options.h"
#include "long_options.h"
#include "text_escape.h"

namespace listcheck
{
namespace
{

const char kTryHelp[] = "; kestrawl-check --help shows how to run it";

// What a missing value is called: as --help names it.
const char *ValueName(int code)
{
    const Option *row = OptionOfCode(code);
    return row != nullptr && row->value != nullptr ? row->value : "value";
}

const hostside::OptionWords kWords = {kTryHelp, ValueName};

void Give(const Option &row, const char *value, ParsedLine *line)
{
    line->given.push_back(&row);
    row.take(value, line);
}

// The ID texts after --id: the arguments from..end.
void TakeIds(const char *const *from, const char *const *end, ParsedLine *line)
{
    std::vector<std::string> &ids = line->command.ids;
    ids.insert(ids.end(), from, end);
    if (ids.empty())
        line->Mistake("--id needs at least one ID text");
}

// After "--", every argument is a name up to an "--id", which starts the IDs.
void TakeRest(const char *const *from, const char *const *end, ParsedLine *line)
{
    const char *const *id =
        std::find_if(from, end, [](const char *arg) { return std::strcmp(arg, "--id") == 0; });
    line->names.insert(line->names.end(), from, id);
    if (id == end)
        return;
    Give(OptionNamed("id"), nullptr, line);
    TakeIds(id + 1, end, line);
}

// Reads the arguments into *line.  Reads on after a mistake, since a later
// --help still answers.
void ReadArguments(int argc, const char *const *argv, ParsedLine *line)
{
    hostside::StartOptions();
    const char *typed = nullptr;
    int code = 0;
    while ((code = hostside::NextOption(argc, argv, ShortOptions(), LongOptions(), &typed)) != -1) {
        if (code == 1) {
            line->names.emplace_back(optarg);
            continue;
        }
        const std::string mistake = hostside::OptionMistake(LongOptions(), code, typed, kWords);
        if (mistake.empty())
            Give(*OptionOfCode(code), optarg, line);
        line->Mistake(mistake);
        if (line->restAreIds) {
            TakeIds(argv + optind, argv + argc, line);
            return;
        }
    }
    TakeRest(argv + optind, argv + argc, line);
}

// Puts the names where the mode takes them; "" or why they do not fit.
std::string TakeNames(const std::vector<std::string> &names, CommandLine *command)
{
    const size_t wanted = command->mode == Mode::Install ? 2 : 1;
    if (names.size() == wanted) {
        command->request.file = names[0];
        if (wanted == 2)
            command->request.dest = names[1];
        return "";
    }
    if (wanted == 2)
        return "--install takes FILE and DEST, in that order, and " +
               hostside::Plural(names.size(), "name was", "names were") + " given" + kTryHelp;
    if (names.empty())
        return std::string("no list file given") + kTryHelp;
    return "one list file at a time (" + hostside::QuotedName(names[0]) + " and " +
           hostside::QuotedName(names[1]) + ")";
}

// What standard input cannot be, or "".
std::string StandardInputMisused(const CommandLine &command, bool stdinName)
{
    const std::string &file = command.request.file;
    const bool fromInput = file == kStandardInput;
    if (stdinName && !fromInput)
        return "--stdin-filename names standard input, but FILE is " + hostside::QuotedName(file);
    if (fromInput && command.mode == Mode::Fix && command.inPlace)
        return "--fix --in-place replaces FILE, and standard input is no file to replace; "
               "send the mended list of kestrawl-check --fix - to a file";
    if (command.mode == Mode::Install && command.request.dest == kStandardInput)
        return "DEST cannot be standard input; name a file called - as ./-";
    return "";
}

// Gives line's command its mode and names; returns the first mistake of the
// line, or "".
std::string Settle(ParsedLine *line)
{
    CommandLine &command = line->command;
    if (!line->mistake.empty())
        return line->mistake;
    if (line->fix && line->install)
        return "--fix and --install are two modes; give one";
    command.mode = line->fix ? Mode::Fix : line->install ? Mode::Install : Mode::Check;
    std::string mistake = Misplaced(*line, command.mode);
    if (mistake.empty())
        mistake = TakeNames(line->names, &command);
    if (mistake.empty())
        mistake = StandardInputMisused(command, line->stdinName);
    if (!line->stdinName)
        command.request.shownAs = command.request.file;
    return mistake;
}

} // namespace

bool ParseCommandLine(int argc, const char *const *argv, CommandLine *command, std::string *error)
{
    *command = CommandLine();
    ParsedLine line;
    ReadArguments(argc, argv, &line);
    // Asking is never a mistake: the rest is not looked at.
    *error = line.asked != Mode::Check ? "" : Settle(&line);
    if (line.asked != Mode::Check)
        command->mode = line.asked;
    else if (error->empty())
        *command = std::move(line.command);
    return error->empty();
}

} // namespace listcheck
