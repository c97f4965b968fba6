// kestrawl-check's one command-line parser.
#include "cli/command_line.h"

#include "text_escape.h"

namespace listcheck
{
namespace
{

const char kTryHelp[] = "; kestrawl-check --help shows how to run it";

// -h, --help or --version before any "--" or "--id".
Mode AskedFor(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--" || arg == "--id")
            break;
        if (arg == "-h" || arg == "--help")
            return Mode::Help;
        if (arg == "--version")
            return Mode::Version;
    }
    return Mode::Check;
}

struct Parsed {
    bool fix = false;
    bool install = false;
    bool stdinName = false;
    std::vector<std::string> names;
};

// Sets the flag an option names; false when arg is no option of ours.
bool TakeFlag(const std::string &arg, CommandLine *command, Parsed *parsed)
{
    if (arg == "-q" || arg == "--quiet")
        command->quiet = true;
    else if (arg == "--json")
        command->json = true;
    else if (arg == "--strict")
        command->strict = true;
    else if (arg == "--fix")
        parsed->fix = true;
    else if (arg == "--in-place")
        command->inPlace = true;
    else if (arg == "--install")
        parsed->install = true;
    else if (arg == "--force")
        command->force = true;
    else if (arg == "--dry-run")
        command->dryRun = true;
    else
        return false;
    return true;
}

// Reads the arguments into *line and *parsed, up to the end or "--id".
bool ReadArguments(int argc, const char *const *argv, CommandLine *command, Parsed *parsed,
                   std::string *error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--id") {
            command->ids.assign(argv + i + 1, argv + argc);
            if (command->ids.empty())
                *error = "--id needs at least one ID text";
            return !command->ids.empty();
        }
        const bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
        if (!option) {
            parsed->names.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--stdin-filename") {
            if (++i == argc) {
                *error = "--stdin-filename needs a NAME";
                return false;
            }
            command->shownAs = argv[i];
            parsed->stdinName = true;
        } else if (!TakeFlag(arg, command, parsed)) {
            *error = "unknown option " + hostside::Quoted(arg) + kTryHelp;
            return false;
        }
    }
    return true;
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
    command->mode = AskedFor(argc, argv);
    if (command->mode != Mode::Check)
        return true;
    Parsed parsed;
    if (!ReadArguments(argc, argv, command, &parsed, error))
        return false;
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
