// The stand-in host's command line.
#include "command_line.h"

#include <cstring>

#include "id_text.h"
#include "query.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

bool ParseReasonSize(const char *text, int32_t *size, std::string *error)
{
    uint64_t value = 0;
    if (!hostside::ParseIdText(text, &value) || value < 1 || value > uint64_t{kMaxReasonSize}) {
        *error = "--reason-size takes a number of bytes from 1 to " +
                 std::to_string(kMaxReasonSize) + ", not " +
                 hostside::QuotedStart(text, hostside::kShownBytes);
        return false;
    }
    *size = static_cast<int32_t>(value);
    return true;
}

// Applies the option at argv[*i], taking its value from the next argument.
bool ParseOption(int argc, const char *const *argv, int *i, Options *options, std::string *error)
{
    const char *option = argv[*i];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        options->help = true;
        return true;
    }
    if (std::strcmp(option, "--version") == 0) {
        options->version = true;
        return true;
    }
    if (std::strcmp(option, "--strict") == 0) {
        options->strict = true;
        return true;
    }
    if (std::strcmp(option, "--json") == 0) {
        options->json = true;
        return true;
    }
    bool isRoot = std::strcmp(option, "--root") == 0;
    if (!isRoot && std::strcmp(option, "--reason-size") != 0) {
        *error = "unknown option " + hostside::QuotedStart(option, hostside::kShownBytes);
        return false;
    }
    if (*i + 1 >= argc) {
        *error = std::string(option) + " needs a value";
        return false;
    }
    const char *value = argv[++*i];
    if (isRoot) {
        options->root = value;
        return true;
    }
    return ParseReasonSize(value, &options->reasonSize, error);
}

} // namespace

bool ParseCommandLine(int argc, const char *const *argv, Options *options, std::string *error)
{
    *options = Options{};
    bool optionsEnded = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0)
            optionsEnded = true;
        else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (!ParseOption(argc, argv, &i, options, error))
                return false;
        } else
            operands.push_back(arg);
    }
    if (options->help || options->version)
        return true;
    if (operands.empty()) {
        *error = "no plugin given";
        return false;
    }
    options->pluginPath = operands.front();
    options->queries.assign(operands.begin() + 1, operands.end());
    return true;
}

static_assert(kMaxQueryBytes == 4096, "the usage text names the longest query");

const char *UsageText()
{
    return "usage: plughost [--root DIR] [--reason-size N] [--strict] [--json] PLUGIN.so "
           "[QUERY...]\n"
           "       plughost --help | --version\n"
           "\n"
           "Loads PLUGIN.so as the game server does, starts it, and asks it whether\n"
           "each player is banned.  A QUERY is one argument \"PLAYERID STEAMID NAME\":\n"
           "two unsigned decimal 64-bit IDs and the player's name (the rest, up to\n"
           "32 bytes).  Without QUERY arguments the queries are read from standard\n"
           "input, one per line, of at most 4096 bytes; blank lines and lines\n"
           "starting with # are skipped.  A query may end with fields of the ban\n"
           "record (adr=IP[:PORT] adminname=NAME adminsteamid=ID expire=T duration=S\n"
           "created=T) and the answer it expects, \"=> refused\" or \"=> allowed\".\n"
           "A line \"init\" calls OnInit again.\n"
           "\n"
           "  --root DIR         the plugin's file system: its file names resolve\n"
           "                     inside DIR (default: the current directory)\n"
           "  --reason-size N    bytes of the reason buffer, 1 to 1048576 (default 1024)\n"
           "  --strict           fail (status 6) on any complaint about the plugin's\n"
           "                     conduct: a reason or name without NUL, a bad handle, a\n"
           "                     file left open, a refused file name, a null format\n"
           "  --json             one JSON object per event on standard output; every\n"
           "                     text line, the plugin's and plughost's, on standard error\n"
           "  -h, --help         show this text\n"
           "  --version          show the version and the commit it was built from\n"
           "Options may stand anywhere before a \"--\".\n"
           "\n"
           "Exit status: 0 every query answered; 1 a query not understood or standard\n"
           "input unreadable; 2 a bad command line or --root; 3 the plugin could not be\n"
           "loaded, was refused or did not start, wrote past a buffer of the host's,\n"
           "or called exit() (whatever status it passed); 4 standard output could not\n"
           "be written; 5 an answer not the one its query expected; 6 with --strict, a\n"
           "complaint about the plugin's conduct.  A crash inside the\n"
           "plugin is told on standard error (\"plughost: the plugin crashed with\n"
           "SIGSEGV in OnInit\") and ends plughost by the same signal.\n"
           "See plughost(1).\n";
}

} // namespace plughost
