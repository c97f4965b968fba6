// kestrawl-check: shows what the plugin will load from a list file, line by
// line, and warns of what it accepts silently but an operator rarely means.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "install.h"
#include "list_rules.h"

namespace
{

using listcheck::DeliveredLine;
using listcheck::Finding;
using listcheck::LineKind;
using listcheck::LineVerdict;
using listcheck::ListModel;

constexpr int kExitClean = 0;
constexpr int kExitWarnings = 1;
constexpr int kExitCannotCheck = 2;

const char kUsage[] = "usage: kestrawl-check [-q|--quiet] FILE [--id TEXT...]\n"
                      "       kestrawl-check --install DEST FILE [--force] [--dry-run]\n";

struct Options {
    bool quiet = false;
    std::string path;
    std::vector<std::string> ids;
};

// Parses the command line; on a mistake says why and returns false.
bool ParseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(kExitClean);
        } else if (arg == "-q" || arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "--id") {
            options->ids.assign(argv + i + 1, argv + argc);
            if (options->ids.empty()) {
                std::fprintf(stderr, "kestrawl-check: --id needs at least one ID text\n");
                return false;
            }
            break;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "kestrawl-check: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return false;
        } else if (!options->path.empty()) {
            std::fprintf(stderr, "kestrawl-check: one list file at a time ('%s' and '%s')\n",
                         options->path.c_str(), arg.c_str());
            return false;
        } else {
            options->path = arg;
        }
    }
    if (options->path.empty()) {
        std::fprintf(stderr, "kestrawl-check: no list file given\n%s", kUsage);
        return false;
    }
    return true;
}

void PrintLines(const ListModel &model)
{
    int unreadFrom = 0;
    for (const LineVerdict &line : model.lines) {
        switch (line.kind) {
        case LineKind::Entry:
            std::printf("  line %d: entry %s%s\n", line.number,
                        listcheck::Quoted(line.entry).c_str(),
                        line.cut ? " (cut at 63 characters)" : "");
            break;
        case LineKind::Blank:
            std::printf("  line %d: skipped, blank\n", line.number);
            break;
        case LineKind::Comment:
            std::printf("  line %d: skipped, comment\n", line.number);
            break;
        case LineKind::Unread:
            if (unreadFrom == 0)
                unreadFrom = line.number;
            break;
        }
    }
    if (unreadFrom != 0)
        std::printf("  lines %d to %zu: never read, the table is full\n", unreadFrom,
                    model.lines.size());
}

void PrintFindings(const std::string &path, const std::vector<Finding> &findings, bool quiet)
{
    for (const Finding &f : findings) {
        bool warning = f.severity == listcheck::Severity::Warning;
        if (quiet && !warning)
            continue;
        std::printf("%s:%d: %s: line %d %s\n", path.c_str(), f.line, warning ? "warning" : "note",
                    f.line, f.message.c_str());
    }
}

void PrintIdVerdicts(const ListModel &model, const std::vector<std::string> &ids)
{
    for (const std::string &id : ids) {
        int line = listcheck::FindRefusingLine(model, id);
        if (line != 0)
            std::printf("refused %s by line %d\n", listcheck::Quoted(id).c_str(), line);
        else
            std::printf("allowed %s\n", listcheck::Quoted(id).c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (listinstall::WantsInstall(argc, argv))
        return listinstall::InstallMain(argc, argv);

    Options options;
    if (!ParseOptions(argc, argv, &options))
        return kExitCannotCheck;

    std::vector<DeliveredLine> lines;
    std::string error;
    if (!listcheck::ReadListFile(options.path, &lines, &error)) {
        std::fprintf(stderr, "kestrawl-check: %s\n", error.c_str());
        return kExitCannotCheck;
    }

    ListModel model = listcheck::ApplyListRules(lines);
    std::vector<Finding> findings = listcheck::FindPitfalls(model, lines);
    size_t warnings = 0;
    for (const Finding &f : findings)
        warnings += f.severity == listcheck::Severity::Warning;

    if (!options.quiet) {
        std::printf("%s: what the plugin loads\n", options.path.c_str());
        PrintLines(model);
    }
    PrintFindings(options.path, findings, options.quiet);
    if (!options.quiet)
        std::printf("%zu entries, %zu skipped, %zu unread; %zu warnings, %zu notes\n",
                    model.entries, model.skipped, model.unread, warnings,
                    findings.size() - warnings);
    PrintIdVerdicts(model, options.ids);
    return warnings == 0 ? kExitClean : kExitWarnings;
}
