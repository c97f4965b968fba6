// Putting a checked list file in place of the one a live server reads, so
// that a server starting at any moment loads either the whole old list or the
// whole new one, never a part.  It works only in folders that root or the
// caller alone can change, and loses no list whatever fails.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "install_ops.h"
#include "list_fix.h"

namespace listinstall
{

// How long an install waits for another one on the same folder.
constexpr int kLockWaitMs = 10000;

struct InstallRequest {
    std::string dest; // the file the server reads
    std::string file; // the operator's edited copy
    bool force = false;
    bool dryRun = false;
    int lockWaitMs = kLockWaitMs;
};

constexpr int kInstalled = 0; // installed, or a dry run that would install
constexpr int kRefused = 1;   // the list has warnings; nothing written
constexpr int kCannotInstall = 2;
constexpr int kReplacedButFailed = 3; // DEST holds the new list; a later step failed

// Checks request.file and, unless refused or a dry run, puts it in place of
// request.dest, keeping the old one as DEST.previous.  The change and the
// verdict go to out, a failure as one line to err.
int Install(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err);

// Mends the list file at path in place, replaced as the install replaces
// DEST (no backup); each change is told on err, as --fix tells it.  A file
// that needs no mend is not written.  Returns kInstalled, kCannotInstall or
// kReplacedButFailed.
int FixInPlace(const std::string &path, const InstallOps &ops, std::FILE *err,
               int lockWaitMs = kLockWaitMs);

// The line that tells one change of a mend, as --fix prints it.
void TellMend(std::FILE *err, const std::string &shownPath, const listcheck::Mend &mend);

extern const char kInstallUsage[];

// kestrawl-check's --install command line: whether argv asks for it, and
// running it from argv, standard output closed and checked.
bool WantsInstall(int argc, char **argv);
int InstallMain(int argc, char **argv);

} // namespace listinstall
