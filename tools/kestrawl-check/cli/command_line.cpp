// kestrawl-check's one command-line parser, over the C library's getopt_long.
#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "long_options.h"
#include "text_escape.h"

namespace listcheck
{
namespace
{

const char kTryHelp[] = "; kestrawl-check --help shows how to run it";

// Codes of the options that have no short form.  An option is one code, one
// row of kLongOptions and, for a flag, one pair in Take.
enum { kJson = 256, kStrict, kFix, kInPlace, kInstall, kForce, kDryRun, kStdinName, kId, kVersion };

const option kLongOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, kJson},
    {"strict", no_argument, nullptr, kStrict},
    {"fix", no_argument, nullptr, kFix},
    {"in-place", no_argument, nullptr, kInPlace},
    {"install", no_argument, nullptr, kInstall},
    {"force", no_argument, nullptr, kForce},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"stdin-filename", required_argument, nullptr, kStdinName},
    // The ID texts are the arguments after it; "--id=TEXT" is the first one.
    {"id", optional_argument, nullptr, kId},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// -q and -h; NextOption() tells what "-:" asks of getopt_long.
const char kShortOptions[] = "-:qh";

// What a missing value is called: as the usage text names it.
const char *ValueName(int code)
{
    return code == kStdinName ? "NAME" : "value";
}

const hostside::OptionWords kWords = {kTryHelp, ValueName};

struct Parsed {
    bool fix = false;
    bool install = false;
    bool stdinName = false;
    Mode asked = Mode::Check; // the first --help or --version
    std::string mistake;      // the first, told when neither was asked
    std::vector<std::string> names;
};

// Sets what the option of code asks for.
void Take(int code, CommandLine *command, Parsed *parsed)
{
    const std::pair<int, bool *> flags[] = {
        {'q', &command->quiet},    {kJson, &command->json},       {kStrict, &command->strict},
        {kFix, &parsed->fix},      {kInPlace, &command->inPlace}, {kInstall, &parsed->install},
        {kForce, &command->force}, {kDryRun, &command->dryRun},   {kStdinName, &parsed->stdinName},
    };
    for (const auto &[each, flag] : flags) {
        if (each == code)
            *flag = true;
    }
    if (code == kStdinName)
        command->shownAs = optarg;
    if ((code == 'h' || code == kVersion) && parsed->asked == Mode::Check)
        parsed->asked = code == 'h' ? Mode::Help : Mode::Version;
}

// The ID texts: first, when "--id=TEXT" gave it, and the arguments from..end.
void TakeIds(const char *first, const char *const *from, const char *const *end,
             CommandLine *command, Parsed *parsed)
{
    if (first != nullptr)
        command->ids.emplace_back(first);
    command->ids.insert(command->ids.end(), from, end);
    if (command->ids.empty() && parsed->mistake.empty())
        parsed->mistake = "--id needs at least one ID text";
}

// After "--", every argument is a name up to an "--id", which starts the IDs.
void TakeRest(const char *const *from, const char *const *end, CommandLine *command, Parsed *parsed)
{
    const char *const *id =
        std::find_if(from, end, [](const char *arg) { return std::strcmp(arg, "--id") == 0; });
    parsed->names.insert(parsed->names.end(), from, id);
    if (id != end)
        TakeIds(nullptr, id + 1, end, command, parsed);
}

// Reads the arguments into *command and *parsed.  Reads on after a mistake,
// since a later --help still answers.
void ReadArguments(int argc, const char *const *argv, CommandLine *command, Parsed *parsed)
{
    hostside::StartOptions();
    const char *typed = nullptr;
    int code = 0;
    while ((code = hostside::NextOption(argc, argv, kShortOptions, kLongOptions, &typed)) != -1) {
        const std::string mistake =
            code == 1 ? "" : hostside::OptionMistake(kLongOptions, code, typed, kWords);
        if (code == 1) {
            parsed->names.emplace_back(optarg);
        } else if (!mistake.empty()) {
            if (parsed->mistake.empty())
                parsed->mistake = mistake;
        } else if (code == kId) {
            TakeIds(optarg, argv + optind, argv + argc, command, parsed);
            return;
        } else {
            Take(code, command, parsed);
        }
    }
    TakeRest(argv + optind, argv + argc, command, parsed);
}

// The option that does not go with the mode, or "".
std::string Misplaced(const CommandLine &command)
{
    if (command.inPlace && command.mode != Mode::Fix)
        return "--in-place goes with --fix";
    if (command.force && command.mode != Mode::Install)
        return "--force goes with --install";
    if (command.dryRun && command.mode != Mode::Install)
        return "--dry-run goes with --install";
    if (!command.ids.empty() && command.mode != Mode::Check)
        return "--id goes with a check, not with --fix or --install; check IDs against the list "
               "in a second run";
    return "";
}

// Puts the names where the mode takes them; false with why in *error.
bool TakeNames(const std::vector<std::string> &names, CommandLine *command, std::string *error)
{
    const size_t wanted = command->mode == Mode::Install ? 2 : 1;
    if (names.size() == wanted) {
        command->file = names[0];
        if (wanted == 2)
            command->dest = names[1];
        return true;
    }
    if (wanted == 2)
        *error = "--install takes FILE and DEST, in that order, and " +
                 hostside::Plural(names.size(), "name was", "names were") + " given" + kTryHelp;
    else if (names.empty())
        *error = std::string("no list file given") + kTryHelp;
    else
        *error = "one list file at a time (" + hostside::QuotedName(names[0]) + " and " +
                 hostside::QuotedName(names[1]) + ")";
    return false;
}

// What standard input cannot be, or "".
std::string StandardInputMisused(const CommandLine &command, bool stdinName)
{
    const bool fromInput = command.file == kStandardInput;
    if (stdinName && !fromInput)
        return "--stdin-filename names standard input, but FILE is " +
               hostside::QuotedName(command.file);
    if (fromInput && command.mode == Mode::Fix && command.inPlace)
        return "--fix --in-place replaces FILE, and standard input is no file to replace; "
               "send the mended list of kestrawl-check --fix - to a file";
    if (command.mode == Mode::Install && command.dest == kStandardInput)
        return "DEST cannot be standard input; name a file called - as ./-";
    return "";
}

} // namespace

bool ParseCommandLine(int argc, const char *const *argv, CommandLine *command, std::string *error)
{
    *command = CommandLine();
    error->clear();
    Parsed parsed;
    ReadArguments(argc, argv, command, &parsed);
    if (parsed.asked != Mode::Check) {
        *command = CommandLine(); // asking is never a mistake: the rest is not looked at
        command->mode = parsed.asked;
        return true;
    }
    if (!parsed.mistake.empty()) {
        *error = parsed.mistake;
        return false;
    }
    if (parsed.fix && parsed.install) {
        *error = "--fix and --install are two modes; give one";
        return false;
    }
    command->mode = parsed.fix ? Mode::Fix : parsed.install ? Mode::Install : Mode::Check;
    *error = Misplaced(*command);
    if (!error->empty() || !TakeNames(parsed.names, command, error))
        return false;
    *error = StandardInputMisused(*command, parsed.stdinName);
    if (!error->empty())
        return false;
    if (!parsed.stdinName)
        command->shownAs = command->file;
    return true;
}

} // namespace listcheck
