// kestrawl-check's --help.
#include "cli/help.h"

#include <cstdio>

#include "cli/command_line.h"
#include "list/list_rules.h"

namespace listcheck
{

namespace
{

// Each kind of finding on a line of its own: its code, then its meaning.
std::string Kinds()
{
    std::string out;
    for (const KindInfo &kind : FindingKinds()) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-20s%s%s\n", kind.code,
                      kind.severity == Severity::Note ? "note: " : "", kind.meaning);
        out += line;
    }
    return out;
}

} // namespace

std::string HelpText()
{
    return "usage: kestrawl-check [-q] [--json] [--strict] [--] FILE [--id TEXT...]\n"
           "       kestrawl-check --fix [--in-place [--as-owner]] [-q] [--json] [--strict]\n"
           "                      [--] FILE\n"
           "       kestrawl-check --install [--force] [--dry-run] [--as-owner] [--strict]\n"
           "                      [-q] [--json] FILE DEST\n"
           "       kestrawl-check --help | --version\n"
           "\n"
           "Reads a list file as the Kestrawl plugin reads guidblocklist.txt, its lines\n"
           "split as the host splits them, and shows what the plugin will load.  FILE\n"
           "may be -, standard input, in every mode but --fix --in-place.\n"
           "\n"
           "Checking: each line as the plugin takes it, a warning for each pitfall an\n"
           "operator rarely means (an ID inside a table's row or a link, a comment\n"
           "after an ID, blanks inside an entry, a repeat, a byte-order mark, an entry\n"
           "cut at 63 characters, lines past the 1024-entry table, ...), one for each\n"
           "cause, a note for each entry a server may render otherwise, and a summary,\n"
           "on standard output.\n" +
           OptionHelp(kInCheck) +
           "\n"
           "Mending, --fix: the list with each pitfall of one clear meaning mended (a\n"
           "byte-order mark, UTF-16, CR line ends, invisible characters, a comment\n"
           "after an ID, the one ID of a row, a link or a /ban line, an export's\n"
           "header row, a repeat; with --strict, each other ID form converted to the\n"
           "decimal one), on standard output; each change is told on standard error.\n" +
           OptionHelp(kInFix) +
           "\n"
           "Installing, --install, in cp's order: checks FILE and puts it in place of\n"
           "DEST, the list a live server reads, in one step, so that a server starting\n"
           "at any moment loads the whole old list or the whole new one.  DEST is named\n"
           "guidblocklist.txt, or is its folder.  The old DEST is kept as DEST.previous\n"
           "when the entries the plugin stores change; then it says to restart the\n"
           "plugin.  Refused when FILE has warnings.\n" +
           OptionHelp(kInInstall) +
           "\n"
           "With --install, or --fix --in-place:\n" +
           OptionHelp(kInFix | kInInstall) +
           "\n"
           "In every mode:\n" +
           OptionHelp(kInEveryMode) +
           "An option's value may also follow an '=' (--stdin-filename=NAME).  Options\n"
           "are written in full and may stand anywhere before a \"--\".  Every failure\n"
           "is one line on standard error that starts with \"kestrawl-check: \".  File\n"
           "names in a line stand in single quotes, entries and IDs in double quotes.\n"
           "\n"
           "Findings, each with the code that --json gives it as \"code\":\n" +
           Kinds() +
           "\n"
           "Letter case is compared as the C locale folds it, A to Z only.  A server\n"
           "running in another locale may fold bytes above 0x7F too, and so refuse\n"
           "other letter cases of such an entry and see repeats the checker does not.\n"
           "\n"
           "Exit status:\n"
           "  0  the list is clean (notes allowed, but for --strict), or mended, or\n"
           "     installed, or DEST already held it (unchanged)\n"
           "  1  the list has warnings; with --install, it was refused because of them\n"
           "     or by --max-removed, and DEST is unchanged\n"
           "  2  it cannot be done, and nothing changed: a bad command line, an unreadable\n"
           "     file, a lock held by another install, a refused symbolic link or\n"
           "     untrusted folder, --fix whose standard output is FILE, a failed write\n"
           "     before the rename, or standard output not written\n"
           "  3  DEST (or, with --fix --in-place, FILE) already holds the new list, but a\n"
           "     later step failed (the folder's flush, standard output), as the line on\n"
           "     standard error says\n"
           "See kestrawl-check(1).\n";
}

} // namespace listcheck
