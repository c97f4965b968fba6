#include "long_options.h"

#include <cstring>

#include "text_escape.h"

namespace hostside
{
namespace
{

const option *Named(const option *table, int code)
{
    for (const option *each = table; each->name != nullptr; each++) {
        if (each->val == code)
            return each;
    }
    return nullptr;
}

// A unique start of a name ("--jso") would work until a later option shared
// it, and break the scripts that used it then: only the whole name counts.
// getopt_long matched what was typed as a start of name, so it is the whole
// name when it is as long.
bool WrittenInFull(const char *typed, const char *name)
{
    return std::strcspn(typed, "=") == std::strlen(name) + 2;
}

// An argument may be of any size: the line shows its start.
std::string Unknown(const std::string &typed)
{
    return "unknown option " + QuotedStart(typed, kShownBytes);
}

} // namespace

void StartOptions()
{
    opterr = 0;
    optind = 0; // glibc reads 0 as "start afresh"
}

int NextOption(int argc, const char *const *argv, const char *shortOptions, const option *table,
               const char **typed)
{
    const int at = optind == 0 ? 1 : optind;
    // '-' first: getopt_long permutes nothing, so it only reads argv.
    const int code =
        getopt_long(argc, const_cast<char *const *>(argv), shortOptions, table, nullptr);
    *typed = code == -1 ? nullptr : argv[at];
    return code;
}

std::string OptionMistake(const option *table, int code, const char *typed,
                          const OptionWords &words)
{
    const bool failed = code == '?' || code == ':';
    const option *meant = Named(table, failed ? optopt : code);
    const bool isLong = std::strncmp(typed, "--", 2) == 0;
    if (!isLong || meant == nullptr) {
        const std::string shown = isLong ? typed : std::string{'-', char(optopt)};
        return failed ? Unknown(shown) + words.unknownHint : "";
    }
    const std::string name = std::string("--") + meant->name;
    if (!WrittenInFull(typed, meant->name))
        return Unknown(typed) + "; options are written in full, as " + name;
    if (!failed)
        return "";
    if (code == ':')
        return name + " needs a " + (words.valueName ? words.valueName(optopt) : "value");
    return name + " takes no value";
}

int ReadOption(int argc, const char *const *argv, const char *shortOptions, const option *table,
               const OptionWords &words, std::string *mistake)
{
    const char *typed = nullptr;
    const int code = NextOption(argc, argv, shortOptions, table, &typed);
    *mistake = code == -1 || code == 1 ? "" : OptionMistake(table, code, typed, words);
    return code;
}

std::string HelpLines(const std::string &label, const char *text)
{
    const size_t column = 21;
    std::string out = "  " + label;
    if (out.size() + 2 <= column)
        out.append(column - out.size(), ' ');
    else
        out += '\n' + std::string(column, ' ');
    for (const char *each = text; *each != '\0'; each++) {
        out += *each;
        if (*each == '\n')
            out.append(column, ' ');
    }
    return out + '\n';
}

} // namespace hostside
