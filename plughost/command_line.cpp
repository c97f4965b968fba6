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

// getopt_long's table, made from OptionTable() and ended by its null row.
const option *LongOptions()
{
    // Built once, on the first call, and never changed afterwards, so the pointer from data()
    // stays good. The null flag field in each row makes getopt_long return row.code itself.
    static const std::vector<option> table = [] {
        std::vector<option> rows;
        for (const OptionRow &row : OptionTable())
            rows.push_back({row.longName, row.value != nullptr ? required_argument : no_argument,
                            nullptr, row.code});
        rows.push_back({nullptr, 0, nullptr, 0});
        return rows;
    }();
    return table.data();
}

// "-:" and the short options: NextOption() tells what "-:" asks of
// getopt_long.
const char *ShortOptions()
{
    // No ':' follows a letter, so a short option cannot take a value; a row with both a short name
    // and a value would need one added here.
    static const std::string letters = [] {
        std::string text = "-:";
        for (const OptionRow &row : OptionTable()) {
            if (row.shortName != '\0')
                text += row.shortName;
        }
        return text;
    }();
    return letters.c_str();
}

std::string Shown(const char *text)
{
    return hostside::QuotedStart(text, hostside::kShownBytes);
}

// Writes *size only on success and *error only on failure.
bool ParseReasonSize(const char *text, int32_t *size, std::string *error)
{
    uint64_t value = 0;
    // The range is tested while the value is still 64 bits wide, so the cast below cannot drop
    // high bits and let a huge number pass as a small one.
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
    // Works on the digits alone, without floating point: the dot is taken out and zeros are
    // appended until three decimals follow the seconds. "1.5" becomes "15" and then "1500"; "10"
    // has no decimals and becomes "10000".
    std::string digits = text;
    size_t dot = digits.find('.');
    size_t decimals = dot == std::string::npos ? 0 : digits.size() - dot - 1;
    // A dot needs at least one character before it and one to three after it, so ".5", "5." and
    // "1.2345" are refused.
    bool formed = dot == std::string::npos || (dot > 0 && decimals >= 1 && decimals <= 3);
    if (dot != std::string::npos)
        digits.erase(dot, 1);
    // The subtraction is unsigned: without the cap, four decimals would make 3 - 4 wrap round to
    // an enormous count of zeros. Such a text is already marked as badly formed and is refused
    // below.
    digits.append(3 - std::min<size_t>(decimals, 3), '0');
    uint64_t value = 0;
    bool parsed = formed && hostside::ParseIdText(digits.c_str(), &value);
    // The limit is compared in milliseconds, 86400 * 1000 = 86400000, which fits even a 32-bit
    // long, so the cast below loses nothing.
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
    *error = hostside::OptionMistake(LongOptions(), code, typed, hostside::OptionWords{});
    if (!error->empty())
        return false;
    // The cases that take a value read optarg at once, because the next call of getopt_long
    // replaces it.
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
    // An option added to OptionTable() without a case above would end up here and be accepted
    // without any effect.
    return true; // OptionMistake() told every code not above
}

} // namespace

bool ParseCommandLine(int argc, const char *const *argv, Options *options, std::string *error)
{
    *options = Options{};
    std::vector<std::string> operands;
    // getopt_long keeps its position in globals such as optind, so this comes before the first
    // NextOption().
    hostside::StartOptions();
    const char *typed = nullptr;
    int code = 0;
    while ((code = hostside::NextOption(argc, argv, ShortOptions(), LongOptions(), &typed)) != -1) {
        // With '-' leading the short options, getopt_long returns 1 for an argument that is no
        // option and puts its text in optarg. Operands are thus gathered in the order typed, even
        // between options. The enum's codes start at 256, clear of this 1 and of the short
        // options' letters.
        if (code == 1)
            operands.emplace_back(optarg);
        else if (!Apply(code, typed, options, error))
            return false;
    }
    // Arguments after a "--" are not returned by the loop; optind points at the first of them, and
    // they join the operands unparsed, even when they start with '-'.
    operands.insert(operands.end(), argv + optind, argv + argc);
    // Tested only after the whole line is parsed, so a mistake in another option still fails
    // beside --help. No plugin is needed here, and pluginPath and queries stay empty.
    if (options->help || options->version)
        return true;
    if (operands.empty()) {
        *error = "no plugin given";
        return false;
    }
    // At least one operand exists by now, so begin() + 1 is valid; with exactly one, queries stays
    // empty.
    options->pluginPath = operands.front();
    options->queries.assign(operands.begin() + 1, operands.end());
    return true;
}

// The usage text spells the number out, so changing the constant stops the build until the text is
// changed with it.
static_assert(kMaxQueryBytes == 4096, "the usage text names the longest query");

// A new row also needs its code in the enum, unless that is a letter, and a case in Apply(). The
// limits and defaults in the help texts are typed by hand and have to follow the constants in the
// header.
const std::vector<OptionRow> &OptionTable()
{
    static const std::vector<OptionRow> rows = {
        {"root", '\0', "DIR", kRoot,
         "the plugin's file system: its file names resolve\n"
         "inside DIR (default: the current directory)"},
        {"reason-size", '\0', "N", kReasonSize,
         "bytes of the reason buffer, 1 to 1048576 (default 1024)"},
        {"timeout", '\0', "SECONDS", kTimeout,
         "how long each call of the plugin may take, up to 86400,\n"
         "with up to 3 decimals; 0 for no limit (default 10)"},
        {"strict", '\0', nullptr, kStrict,
         "fail (status 6) on any complaint about the plugin's\n"
         "conduct: a reason or name without NUL, a bad handle, a\n"
         "file left open, a refused file name, a null format"},
        {"json", '\0', nullptr, kJson,
         "one JSON object per event on standard output; every\n"
         "text line, the plugin's and plughost's, on standard error"},
        {"help", 'h', nullptr, 'h', "show this text"},
        {"version", '\0', nullptr, kVersion, "show the version and the commit it was built from"},
    };
    return rows;
}

namespace
{

// "-h, --help", "--root DIR".
std::string Label(const OptionRow &row)
{
    std::string label = row.shortName != '\0' ? std::string{'-', row.shortName, ',', ' '} : "";
    label += std::string("--") + row.longName;
    return row.value != nullptr ? label + " " + row.value : label;
}

// Follows the table's order, so a new row shows up in --help by itself; the synopsis at the top of
// UsageText() is written by hand.
std::string OptionLines()
{
    std::string text;
    for (const OptionRow &row : OptionTable())
        text += hostside::HelpLines(Label(row), row.help);
    return text;
}

} // namespace

const char *UsageText()
{
    // Put together on the first call and kept for the rest of the run, so the returned pointer
    // stays valid and is not the caller's to free.
    static const std::string text =
        "usage: plughost [--root DIR] [--reason-size N] [--timeout SECONDS] [--strict]\n"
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
        "\n" +
        OptionLines() +
        "An option's value may also follow an '=' (--root=DIR).  Options are\n"
        "written in full and may stand anywhere before a \"--\".\n"
        "\n"
        "Exit status: 0 every query answered; 1 a query not understood or standard\n"
        "input unreadable; 2 a bad command line or --root; 3 the plugin could not be\n"
        "loaded, was refused or did not start, wrote past a buffer of the host's,\n"
        "exited (whatever its status), did not return within the timeout, or left\n"
        "a thread or a process running; 4 standard output could not be written; 5\n"
        "an answer not the one its query expected; 6 with --strict, a complaint\n"
        "about the plugin's conduct; 7 a sanitizer found a leak, or with --strict\n"
        "undefined behaviour.  A crash inside the plugin is told on standard error\n"
        "(\"plughost: the plugin crashed with SIGSEGV in OnInit ...\") and ends\n"
        "plughost by the same signal.\n"
        "See plughost(1).\n";
    return text.c_str();
}

} // namespace plughost
