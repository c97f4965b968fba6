// The stand-in host's command line, parsed by the C library's getopt_long.
#include "command_line.h"

#include <getopt.h>

#include <algorithm>

#include "id_text.h"
#include "long_options.h"
#include "query.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

// Codes of the long options that have no short form.
enum { kRoot = 256, kReasonSize, kTimeout, kStrict, kJson, kVersion };

const option kLongOptions[] = {
    {"root", required_argument, nullptr, kRoot},
    {"reason-size", required_argument, nullptr, kReasonSize},
    {"timeout", required_argument, nullptr, kTimeout},
    {"strict", no_argument, nullptr, kStrict},
    {"json", no_argument, nullptr, kJson},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// -h alone; NextOption() tells what "-:" asks of getopt_long.
const char kShortOptions[] = "-:h";

std::string Shown(const char *text)
{
    return hostside::QuotedStart(text, hostside::kShownBytes);
}

bool ParseReasonSize(const char *text, int32_t *size, std::string *error)
{
    uint64_t value = 0;
    if (!hostside::ParseIdText(text, &value) || value < 1 || value > uint64_t{kMaxReasonSize}) {
        *error = "--reason-size takes a number of bytes from 1 to " +
                 std::to_string(kMaxReasonSize) + ", not " + Shown(text);
        return false;
    }
    *size = static_cast<int32_t>(value);
    return true;
}

// Whole seconds, or seconds with one to three decimals, into milliseconds.
bool ParseTimeout(const char *text, long *ms, std::string *error)
{
    std::string digits = text;
    size_t dot = digits.find('.');
    size_t decimals = dot == std::string::npos ? 0 : digits.size() - dot - 1;
    bool formed = dot == std::string::npos || (dot > 0 && decimals >= 1 && decimals <= 3);
    if (dot != std::string::npos)
        digits.erase(dot, 1);
    digits.append(3 - std::min<size_t>(decimals, 3), '0');
    uint64_t value = 0;
    bool parsed = formed && hostside::ParseIdText(digits.c_str(), &value);
    if (!parsed || value > uint64_t{kMaxTimeoutSeconds} * 1000) {
        *error = "--timeout takes a number of seconds from 0 to " +
                 std::to_string(kMaxTimeoutSeconds) + ", with at most 3 decimals, not " +
                 Shown(text);
        return false;
    }
    *ms = static_cast<long>(value);
    return true;
}

// Applies what getopt_long returned for typed, or says what is wrong.
bool Apply(int code, const char *typed, Options *options, std::string *error)
{
    *error = hostside::OptionMistake(kLongOptions, code, typed, hostside::OptionWords{});
    if (!error->empty())
        return false;
    switch (code) {
    case 'h':
        options->help = true;
        return true;
    case kVersion:
        options->version = true;
        return true;
    case kStrict:
        options->strict = true;
        return true;
    case kJson:
        options->json = true;
        return true;
    case kRoot:
        options->root = optarg;
        return true;
    case kReasonSize:
        return ParseReasonSize(optarg, &options->reasonSize, error);
    case kTimeout:
        return ParseTimeout(optarg, &options->timeoutMs, error);
    }
    return true; // OptionMistake() told every code not above
}

} // namespace

bool ParseCommandLine(int argc, const char *const *argv, Options *options, std::string *error)
{
    *options = Options{};
    std::vector<std::string> operands;
    hostside::StartOptions();
    const char *typed = nullptr;
    int code = 0;
    while ((code = hostside::NextOption(argc, argv, kShortOptions, kLongOptions, &typed)) != -1) {
        if (code == 1)
            operands.emplace_back(optarg);
        else if (!Apply(code, typed, options, error))
            return false;
    }
    operands.insert(operands.end(), argv + optind, argv + argc);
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
    return "usage: plughost [--root DIR] [--reason-size N] [--timeout SECONDS] [--strict]\n"
           "                [--json] PLUGIN.so [QUERY...]\n"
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
           "A line \"init\" calls OnInit again.  The plugin runs in a process of its\n"
           "own, which plughost watches.\n"
           "\n"
           "  --root DIR         the plugin's file system: its file names resolve\n"
           "                     inside DIR (default: the current directory)\n"
           "  --reason-size N    bytes of the reason buffer, 1 to 1048576 (default 1024)\n"
           "  --timeout SECONDS  how long each call of the plugin may take, up to 86400,\n"
           "                     with up to 3 decimals; 0 for no limit (default 10)\n"
           "  --strict           fail (status 6) on any complaint about the plugin's\n"
           "                     conduct: a reason or name without NUL, a bad handle, a\n"
           "                     file left open, a refused file name, a null format\n"
           "  --json             one JSON object per event on standard output; every\n"
           "                     text line, the plugin's and plughost's, on standard error\n"
           "  -h, --help         show this text\n"
           "  --version          show the version and the commit it was built from\n"
           "An option's value may also follow an '=' (--root=DIR).  Options are\n"
           "written in full and may stand anywhere before a \"--\".\n"
           "\n"
           "Exit status: 0 every query answered; 1 a query not understood or standard\n"
           "input unreadable; 2 a bad command line or --root; 3 the plugin could not be\n"
           "loaded, was refused or did not start, wrote past a buffer of the host's,\n"
           "exited (whatever its status), or did not return within the timeout; 4\n"
           "standard output could not be written; 5 an answer not the one its query\n"
           "expected; 6 with --strict, a complaint about the plugin's conduct.  A\n"
           "crash inside the plugin is told on standard error (\"plughost: the plugin\n"
           "crashed with SIGSEGV in OnInit ...\") and ends plughost by the same signal.\n"
           "See plughost(1).\n";
}

} // namespace plughost
