// kestrawl-check's table of options, and what is made from it.
#include "cli/options.h"

#include <algorithm>
#include <cstring>

#include "long_options.h"

namespace listcheck
{

// Each row: long name, letter, value, getopt_long's has_arg, modes, --help's
// text, what follows when it is given in another mode, and what it sets.
// A row's place is its place in its paragraph of --help, and the order in
// which options given in the wrong mode are told.
const std::vector<Option> &Options()
{
    // Built on the first call and never changed after, so the rows' addresses hold for the whole
    // run. CodeOf() reckons a row's place from its address, and ParsedLine::given keeps pointers
    // to these rows.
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
        {"stdin-filename", 0, "NAME", required_argument, kInEveryMode,
         "name standard input NAME in the lines (FILE is -)", nullptr,
         [](const char *value, ParsedLine *line) {
             // Kept apart from the name itself, so that an empty NAME still counts as given.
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
             // "--id TEXT" arrives here with a null value, because an optional argument is taken
             // only from "--id=TEXT"; TEXT is then one of the later arguments that this flag turns
             // into ID texts.
             line->restAreIds = true;
             if (value != nullptr)
                 line->command.ids.emplace_back(value);
         }},
        {"help", 'h', nullptr, no_argument, kInEveryMode, "show this text", nullptr,
         [](const char *, ParsedLine *line) {
             // asked leaves Mode::Check only once, so the first of --help and --version wins:
             // "--version --help" stays Mode::Version.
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

// getopt_long's code of a row: its letter, or a number past every letter.
int CodeOf(const Option &row)
{
    // row must be an element of Options() itself, not a copy, as its index comes from subtracting
    // addresses. "json" is at index 1 and has no letter, so its code is 257; "quiet" gives 'q'.
    return row.letter != 0 ? row.letter : 256 + static_cast<int>(&row - Options().data());
}

std::vector<option> MakeLongOptions()
{
    std::vector<option> table;
    for (const Option &row : Options()) {
        // The null third field makes getopt_long return the row's code instead of storing it
        // through a pointer.
        if (row.name[0] != '\0')
            table.push_back({row.name, row.hasArg, nullptr, CodeOf(row)});
    }
    // getopt_long finds the end of the table only by this row; without it the search would run
    // past the vector.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

std::string MakeShortOptions()
{
    // With the present rows this ends as "-:qh". No ':' is put after a letter, so a row with a
    // letter must be one that takes no value.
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
    // Goes by the order of words, not of the rows: kInFix | kInInstall is 6, which skips "a check"
    // and joins the other two.
    for (const auto &[bit, word] : words) {
        if ((modes & bit) != 0)
            out += (out.empty() ? "" : " or ") + std::string(word);
    }
    return out;
}

unsigned BitOf(Mode mode)
{
    // Help and Version count as a check too.
    return mode == Mode::Fix ? kInFix : mode == Mode::Install ? kInInstall : kInCheck;
}

} // namespace

void ParsedLine::Mistake(const std::string &why)
{
    if (mistake.empty())
        mistake = why;
}

const Option &OptionNamed(const char *name)
{
    // name must belong to a row, since the result of the search is dereferenced without a test for
    // end().
    return *std::find_if(Options().begin(), Options().end(),
                         [name](const Option &row) { return std::strcmp(row.name, name) == 0; });
}

const option *LongOptions()
{
    // Static, so that the pointer handed out stays valid after the return.
    static const std::vector<option> table = MakeLongOptions();
    return table.data();
}

const char *ShortOptions()
{
    static const std::string letters = MakeShortOptions();
    return letters.c_str();
}

const Option *OptionOfCode(int code)
{
    for (const Option &row : Options()) {
        // Skipping the "--" row means that a row returned here has a take to call. Codes that
        // belong to no row, such as getopt_long's '?' and ':', end in nullptr.
        if (row.name[0] != '\0' && CodeOf(row) == code)
            return &row;
    }
    return nullptr;
}

std::string OptionHelp(unsigned modes)
{
    std::string lines;
    for (const Option &row : Options()) {
        // Equality, not a bit test, keeps an option out of every paragraph but its own: kInFix
        // lists --in-place but not --quiet, whose modes are 7.
        if (row.modes == modes && row.help != nullptr)
            lines += hostside::HelpLines(Label(row), row.help);
    }
    return lines;
}

std::string Misplaced(const ParsedLine &line, Mode mode)
{
    for (const Option &row : Options()) {
        // Compares addresses, so given must point into Options().
        const bool given =
            std::find(line.given.begin(), line.given.end(), &row) != line.given.end();
        // For --force in a check, 4 & 1 is 0, which gives "--force goes with --install". A
        // kInEveryMode row shares a bit with whatever BitOf() returns, so it is never told.
        if (given && (row.modes & BitOf(mode)) == 0)
            return std::string("--") + row.name + " goes with " + ModeWords(row.modes) +
                   (row.elsewhere != nullptr ? std::string(", ") + row.elsewhere : "");
    }
    return "";
}

} // namespace listcheck
