// The stand-in host's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost
{

// Exit statuses, as the README lists them.
enum ExitStatus {
    kExitOk = 0,
    kExitQueryProblem = 1,     // a query not understood, or standard input unreadable
    kExitUsage = 2,            // a bad command line or file system root
    kExitPlugin = 3,           // the plugin did not load or start, wrote past a buffer of
                               // the host's, or ended the session
    kExitOutput = 4,           // standard output could not be written; outranks the others
    kExitUnexpectedAnswer = 5, // an answer was not the one its query expected
    kExitStrict = 6,           // with --strict: a complaint about the plugin's conduct
    kExitSanitizer = 7         // a sanitizer found a leak, or with --strict undefined behaviour
};

constexpr int32_t kDefaultReasonSize = 1024;
constexpr int32_t kMaxReasonSize = 1 << 20;
constexpr long kDefaultTimeoutMs = 10000;
constexpr long kMaxTimeoutSeconds = 86400;

struct Options {
    std::string root = ".";
    int32_t reasonSize = kDefaultReasonSize;
    long timeoutMs = kDefaultTimeoutMs; // for each call of the plugin; 0: no limit
    std::string pluginPath;
    std::vector<std::string> queries; // none: read them from standard input
    bool strict = false;              // a complaint about the plugin's conduct fails the run
    bool json = false; // the transcript on standard output, the text on standard error
    bool help = false;
    bool version = false;
};

// Fills *options from argv; false with a one-line reason on a bad command
// line.  Options may come anywhere before a "--", with their values after
// an '=' or as the next argument; the first other argument is the plugin,
// the rest are queries.
bool ParseCommandLine(int argc, const char *const *argv, Options *options, std::string *error);

// One option of plughost's: the one place that names it.  The parser's
// tables, the option lines of --help and the check of the manual page are
// all made from these rows; plughost has no modes, so every option goes
// with every run.
struct OptionRow {
    const char *longName; // without its "--"
    char shortName;       // '\0' for none
    const char *value;    // what the value is called in --help, or nullptr for none
    int code;             // what getopt_long returns for it
    const char *help;     // its words in --help, a '\n' between lines
};

// Every option, in the order --help lists them.
const std::vector<OptionRow> &OptionTable();

const char *UsageText();

} // namespace plughost
