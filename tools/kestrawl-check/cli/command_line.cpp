// kestrawl-check's one command-line parser.
#include "cli/command_line.h"

#include <sys/stat.h>

#include "text_escape.h"

namespace listcheck
{
namespace
{

// The name the plugin reads its list from, which a folder as DEST stands for.
const char kListName[] = "guidblocklist.txt";

const char kTryHelp[] = "; kestrawl-check --help shows how to run it";

// A name from the command line, in the quotes every line gives file names.
std::string Named(const std::string &name)
{
    return "'" + hostside::Escaped(name) + "'";
}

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
bool TakeFlag(const std::string &arg, CommandLine *line, Parsed *parsed)
{
    if (arg == "-q" || arg == "--quiet")
        line->quiet = true;
    else if (arg == "--json")
        line->json = true;
    else if (arg == "--fix")
        parsed->fix = true;
    else if (arg == "--in-place")
        line->inPlace = true;
    else if (arg == "--install")
        parsed->install = true;
    else if (arg == "--force")
        line->force = true;
    else if (arg == "--dry-run")
        line->dryRun = true;
    else
        return false;
    return true;
}

// Reads the arguments into *line and *parsed, up to the end or "--id".
bool ReadArguments(int argc, const char *const *argv, CommandLine *line, Parsed *parsed,
                   std::string *error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--id") {
            line->ids.assign(argv + i + 1, argv + argc);
            if (line->ids.empty())
                *error = "--id needs at least one ID text";
            return !line->ids.empty();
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
            line->shownAs = argv[i];
            parsed->stdinName = true;
        } else if (!TakeFlag(arg, line, parsed)) {
            *error = "unknown option " + hostside::Quoted(arg) + kTryHelp;
            return false;
        }
    }
    return true;
}

// The option that does not go with the mode, or "".
std::string Misplaced(const CommandLine &line)
{
    if (line.inPlace && line.mode != Mode::Fix)
        return "--in-place goes with --fix";
    if (line.force && line.mode != Mode::Install)
        return "--force goes with --install";
    if (line.dryRun && line.mode != Mode::Install)
        return "--dry-run goes with --install";
    if (!line.ids.empty() && line.mode != Mode::Check)
        return "--id goes with a check, not with --fix or --install; check IDs against the list "
               "in a second run";
    return "";
}

// Puts the names where the mode takes them; false with why in *error.
bool TakeNames(const std::vector<std::string> &names, CommandLine *line, std::string *error)
{
    const size_t wanted = line->mode == Mode::Install ? 2 : 1;
    if (names.size() == wanted) {
        line->file = names[0];
        if (wanted == 2)
            line->dest = names[1];
        return true;
    }
    if (wanted == 2)
        *error = "--install takes FILE and DEST, in that order, and " +
                 std::to_string(names.size()) + (names.size() == 1 ? " name was" : " names were") +
                 " given" + kTryHelp;
    else if (names.empty())
        *error = std::string("no list file given") + kTryHelp;
    else
        *error = "one list file at a time (" + Named(names[0]) + " and " + Named(names[1]) + ")";
    return false;
}

// What standard input cannot be, or "".
std::string StandardInputMisused(const CommandLine &line, bool stdinName)
{
    const bool fromInput = line.file == kStandardInput;
    if (stdinName && !fromInput)
        return "--stdin-filename names standard input, but FILE is " + Named(line.file);
    if (fromInput && line.mode == Mode::Fix && line.inPlace)
        return "--fix --in-place replaces FILE, and standard input is no file to replace; "
               "send the mended list of kestrawl-check --fix - to a file";
    if (line.mode == Mode::Install && line.dest == kStandardInput)
        return "DEST cannot be standard input; name a file called - as ./-";
    return "";
}

// A folder as DEST means the list file in it, as cp puts a file into a
// folder.
std::string ListPath(const std::string &dest)
{
    struct stat info;
    const bool folder =
        !dest.empty() &&
        (dest.back() == '/' || (stat(dest.c_str(), &info) == 0 && S_ISDIR(info.st_mode)));
    if (!folder)
        return dest;
    return dest + (dest.back() == '/' ? "" : "/") + kListName;
}

} // namespace

bool ParseCommandLine(int argc, const char *const *argv, CommandLine *line, std::string *error)
{
    *line = CommandLine();
    error->clear();
    line->mode = AskedFor(argc, argv);
    if (line->mode != Mode::Check)
        return true;
    Parsed parsed;
    if (!ReadArguments(argc, argv, line, &parsed, error))
        return false;
    if (parsed.fix && parsed.install) {
        *error = "--fix and --install are two modes; give one";
        return false;
    }
    line->mode = parsed.fix ? Mode::Fix : parsed.install ? Mode::Install : Mode::Check;
    *error = Misplaced(*line);
    if (!error->empty() || !TakeNames(parsed.names, line, error))
        return false;
    *error = StandardInputMisused(*line, parsed.stdinName);
    if (!error->empty())
        return false;
    if (!parsed.stdinName)
        line->shownAs = line->file;
    if (line->mode == Mode::Install)
        line->dest = ListPath(line->dest);
    return true;
}

} // namespace listcheck
