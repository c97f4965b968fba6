// kestrawl-check's --help and --version.
#include "help.h"

#include <cstring>

#include "version.h"

namespace listcheck
{

// Holds the usage text and answers the arguments that ask for it or for the version, without
// judging the rest of the command line. AnswerHelpOrVersion walks the arguments in order, prints
// what the first matching one asks for to the stream it is given, and returns true; HelpText
// supplies the text for the help case. No state is kept between calls, and a false result means
// that nothing was printed.
const char *HelpText()
{
    // The adjacent literals join into one constant that lives as long as the program, so a caller
    // never frees the pointer. Each piece carries its own line end; without it two lines of the
    // help would run together. The exit statuses told here are the values 0 to 3 of the constants
    // in install.h and have to change with them.
    return "usage: kestrawl-check [-q|--quiet] [--] FILE [--id TEXT...]\n"
           "       kestrawl-check --fix [--in-place] [--] FILE\n"
           "       kestrawl-check --install DEST FILE [--force] [--dry-run]\n"
           "       kestrawl-check --help | --version\n"
           "\n"
           "Reads a list file as the Kestrawl plugin reads guidblocklist.txt, its lines\n"
           "split as the host splits them, and shows what the plugin will load.\n"
           "\n"
           "Checking: each line as the plugin takes it, a warning for each pitfall an\n"
           "operator rarely means (a comment after an ID, blanks inside an entry, a\n"
           "repeat, a byte-order mark, an entry cut at 63 characters, lines past the\n"
           "1024-entry table, ...), a note for each entry a server may render otherwise,\n"
           "and a summary, on standard output.\n"
           "  -q, --quiet        only the warning lines and the --id verdicts\n"
           "  --id TEXT...       last on the line: for each ID text, 'refused \"TEXT\" by\n"
           "                     line N' or 'allowed \"TEXT\"', as the plugin decides\n"
           "\n"
           "Mending, --fix: the list with each pitfall of one clear meaning mended (a\n"
           "byte-order mark, UTF-16, CR line ends, a comment after an ID, a repeat), on\n"
           "standard output; each change is told on standard error.\n"
           "  --in-place         write the mended list to FILE itself, replaced in one\n"
           "                     step as --install replaces DEST; no backup is kept\n"
           "\n"
           "Installing, --install: checks FILE and puts it in place of DEST, the list a\n"
           "live server reads, in one step, so that a server starting at any moment\n"
           "loads the whole old list or the whole new one.  The old DEST is kept as\n"
           "DEST.previous.  Refused when FILE has warnings.\n"
           "  --force            install it in spite of its warnings\n"
           "  --dry-run          show the warnings, the change and the verdict; write\n"
           "                     nothing\n"
           "\n"
           "  --                 ends the options: the next argument is FILE, even if it\n"
           "                     starts with -\n"
           "  -h, --help         show this text\n"
           "  --version          show the version and the commit it was built from\n"
           "Options may stand anywhere before a \"--\".\n"
           "\n"
           "Letter case is compared as the C locale folds it, A to Z only.  A server\n"
           "running in another locale may fold bytes above 0x7F too, and so refuse\n"
           "other letter cases of such an entry and see repeats the checker does not.\n"
           "\n"
           "Exit status:\n"
           "  0  the list is clean (notes allowed), or mended, or installed\n"
           "  1  the list has warnings; with --install, it was refused because of them\n"
           "     and DEST is unchanged\n"
           "  2  it cannot be done, and nothing changed: a bad command line, an unreadable\n"
           "     file, a lock held by another install, a refused symbolic link or\n"
           "     untrusted folder, --fix whose standard output is FILE, a failed write\n"
           "     before the rename, or standard output not written\n"
           "  3  DEST (or, with --fix --in-place, FILE) already holds the new list, but a\n"
           "     later step failed (the folder's flush, standard output), as the line on\n"
           "     standard error says\n"
           "See kestrawl-check(1).\n";
}

// Arguments are compared whole, so "-qh" is not taken for "-h" here.
bool AnswerHelpOrVersion(int argc, char **argv, std::FILE *out)
{
    // Starts at 1 because argv[0] is the program's name; with no further argument the loop does
    // not run and the result is false.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // What follows either of these is a file name or ID text, even if it looks like an option.
        // With "list.txt --id --help" the scan stops at "--id", so "--help" is left to be looked
        // up as an ID.
        if (std::strcmp(arg, "--") == 0 || std::strcmp(arg, "--id") == 0)
            return false;
        // The first match wins: "--version --help" prints the version alone, and "--fix -h" prints
        // the help although no FILE was given.
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(HelpText(), out);
            return true;
        }
        if (std::strcmp(arg, "--version") == 0) {
            // The temporary string lives until the end of this statement, long enough for fputs to
            // read it.
            std::fputs(release::VersionText("kestrawl-check").c_str(), out);
            return true;
        }
    }
    return false;
}

} // namespace listcheck
