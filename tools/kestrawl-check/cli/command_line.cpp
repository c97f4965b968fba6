// kestrawl-check's one command-line parser, over the C library's
// getopt_long, and the table of options it reads them by.
#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "id_text.h"
#include "long_options.h"
#include "text_escape.h"

namespace listcheck
{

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

void ParsedLine::Mistake(const std::string &why)
{
    if (mistake.empty())
        mistake = why;
}

namespace
{

// --max-removed N: a count, read as every unsigned number of ours is.
void TakeMaxRemoved(const char *value, ParsedLine *line)
{
    uint64_t most = 0;
    if (hostside::ParseIdText(value, &most))
        line->command.request.maxRemoved = most;
    else
        line->Mistake("--max-removed takes a number of entries, 0 or more, not " +
                      hostside::QuotedStart(value, hostside::kShownBytes));
}

} // namespace

// Each row: long name, letter, value, getopt_long's has_arg, modes, --help's
// text, what follows when it is given in another mode, and what it sets.
// A row's place is its place in its paragraph of --help, and the order in
// which options given in the wrong mode are told.
const std::vector<Option> &Options()
{
    static const std::vector<Option> rows = {
        {"quiet", 'q', nullptr, no_argument, kInEveryMode,
         "only the warnings, the --id verdicts and the failures", nullptr,
         [](const char *, ParsedLine *line) { line->command.quiet = true; }},
        {"json", 0, nullptr, no_argument, kInEveryMode,
         "one JSON object on standard output in place of the text", nullptr,
         [](const char *, ParsedLine *line) { line->command.json = true; }},
        {"strict", 0, nullptr, no_argument, kInEveryMode,
         "every note counts as a warning: -q shows it, the exit\n"
         "status is 1 and --install refuses it; for servers that\n"
         "render IDs in the decimal form alone",
         nullptr,
         [](const char *, ParsedLine *line) { line->command.request.rules.strict = true; }},
        {"fix", 0, nullptr, no_argument, kInFix, nullptr, nullptr,
         [](const char *, ParsedLine *line) { line->fix = true; }},
        {"in-place", 0, nullptr, no_argument, kInFix,
         "write the mended list to FILE itself, replaced in one\n"
         "step as --install replaces DEST, and tell the changes\n"
         "on standard output; no backup is kept",
         nullptr, [](const char *, ParsedLine *line) { line->command.inPlace = true; }},
        {"install", 0, nullptr, no_argument, kInInstall, nullptr, nullptr,
         [](const char *, ParsedLine *line) { line->install = true; }},
        {"force", 0, nullptr, no_argument, kInInstall, "install it in spite of its warnings",
         nullptr, [](const char *, ParsedLine *line) { line->command.request.force = true; }},
        {"dry-run", 0, nullptr, no_argument, kInInstall,
         "show the warnings, the change and the verdict; write\n"
         "nothing",
         nullptr, [](const char *, ParsedLine *line) { line->command.request.dryRun = true; }},
        {"max-removed", 0, "N", required_argument, kInInstall,
         "refuse a change that takes more than N entries out of\n"
         "the table DEST gives the plugin, letter case ignored;\n"
         "--force does not lift it",
         nullptr, TakeMaxRemoved},
        {"as-owner", 0, nullptr, no_argument, kInFix | kInInstall,
         "as root, in a folder another account owns: read FILE\n"
         "as root, then become the folder's owner for good and\n"
         "replace the list as that account",
         nullptr, [](const char *, ParsedLine *line) { line->command.request.asOwner = true; }},
        {"stdin-filename", 0, "NAME", required_argument, kInEveryMode,
         "name standard input NAME in the lines (FILE is -)", nullptr,
         [](const char *value, ParsedLine *line) {
             line->stdinName = true;
             line->command.request.shownAs = value;
         }},
        {"", 0, nullptr, no_argument, kInEveryMode,
         "ends the options: the next arguments are names, even if\n"
         "they start with -",
         nullptr, nullptr},
        // The ID texts are the arguments after it; "--id=TEXT" is the first one.
        {"id", 0, "TEXT...", optional_argument, kInCheck,
         "last on the line: for each ID text, 'refused \"TEXT\" by\n"
         "line N' or 'allowed \"TEXT\"', as the plugin decides",
         "not with --fix or --install; check IDs against the list in a second run",
         [](const char *value, ParsedLine *line) {
             line->restAreIds = true;
             if (value != nullptr)
                 line->command.ids.emplace_back(value);
         }},
        {"help", 'h', nullptr, no_argument, kInEveryMode, "show this text", nullptr,
         [](const char *, ParsedLine *line) {
             if (line->asked == Mode::Check)
                 line->asked = Mode::Help;
         }},
        {"version", 0, nullptr, no_argument, kInEveryMode,
         "show the version and the commit it was built from", nullptr,
         [](const char *, ParsedLine *line) {
             if (line->asked == Mode::Check)
                 line->asked = Mode::Version;
         }},
    };
    return rows;
}

namespace
{

const char kTryHelp[] = "; kestrawl-check --help shows how to run it";

// getopt_long's code of a row: its letter, or a number past every letter.
int CodeOf(const Option &row)
{
    return row.letter != 0 ? row.letter : 256 + static_cast<int>(&row - Options().data());
}

std::vector<option> MakeLongOptions()
{
    std::vector<option> table;
    for (const Option &row : Options()) {
        if (row.name[0] != '\0')
            table.push_back({row.name, row.hasArg, nullptr, CodeOf(row)});
    }
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

std::string MakeShortOptions()
{
    std::string letters = "-:";
    for (const Option &row : Options()) {
        if (row.letter != 0)
            letters += row.letter;
    }
    return letters;
}

// "-q, --quiet", "--stdin-filename NAME", "--".
std::string Label(const Option &row)
{
    std::string label = row.letter != 0 ? std::string{'-', row.letter, ',', ' '} : "";
    label += std::string("--") + row.name;
    return row.value != nullptr ? label + " " + row.value : label;
}

// How a line names the modes of modes: "a check", "--fix or --install".
std::string ModeWords(unsigned modes)
{
    const std::pair<unsigned, const char *> words[] = {
        {kInCheck, "a check"}, {kInFix, "--fix"}, {kInInstall, "--install"}};
    std::string out;
    for (const auto &[bit, word] : words) {
        if ((modes & bit) != 0)
            out += (out.empty() ? "" : " or ") + std::string(word);
    }
    return out;
}

unsigned BitOf(Mode mode)
{
    return mode == Mode::Fix ? kInFix : mode == Mode::Install ? kInInstall : kInCheck;
}

// getopt_long's table of Options(), ended by a row of zeros, and its string
// of short options; NextOption() tells what their "-:" asks of it.
const option *LongOptions()
{
    static const std::vector<option> table = MakeLongOptions();
    return table.data();
}

const char *ShortOptions()
{
    static const std::string letters = MakeShortOptions();
    return letters.c_str();
}

// The row whose option getopt_long returned code for, or nullptr.  The row
// of "--" has a code too, but getopt_long, which never sees it, returns none.
const Option *OptionOfCode(int code)
{
    for (const Option &row : Options()) {
        if (CodeOf(row) == code)
            return &row;
    }
    return nullptr;
}

// The row whose long name is name.
const Option &OptionNamed(const char *name)
{
    return *std::find_if(Options().begin(), Options().end(),
                         [name](const Option &row) { return std::strcmp(row.name, name) == 0; });
}

// The first option of line, in the order of Options(), that does not go
// with mode, as the line that says so; or "".
std::string Misplaced(const ParsedLine &line, Mode mode)
{
    for (const Option &row : Options()) {
        const bool given =
            std::find(line.given.begin(), line.given.end(), &row) != line.given.end();
        if (given && (row.modes & BitOf(mode)) == 0)
            return std::string("--") + row.name + " goes with " + ModeWords(row.modes) +
                   (row.elsewhere != nullptr ? std::string(", ") + row.elsewhere : "");
    }
    return "";
}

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
    std::string mistake;
    int code = 0;
    while ((code = hostside::ReadOption(argc, argv, ShortOptions(), LongOptions(), kWords,
                                        &mistake)) != -1) {
        if (code == 1) {
            line->names.emplace_back(optarg);
            continue;
        }
        if (mistake.empty())
            Give(*OptionOfCode(code), optarg, line);
        else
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
    if (mistake.empty() && command.request.asOwner && command.mode == Mode::Fix && !command.inPlace)
        mistake = "--as-owner goes with --fix only with --in-place: --fix alone writes no file";
    if (mistake.empty())
        mistake = TakeNames(line->names, &command);
    if (mistake.empty())
        mistake = StandardInputMisused(command, line->stdinName);
    if (!line->stdinName)
        command.request.shownAs = command.request.file;
    return mistake;
}

} // namespace

std::string OptionHelp(unsigned modes)
{
    std::string lines;
    for (const Option &row : Options()) {
        if (row.modes == modes && row.help != nullptr)
            lines += hostside::HelpLines(Label(row), row.help);
    }
    return lines;
}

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
