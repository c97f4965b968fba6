// Putting a checked list file in place of the one a live server reads, so
// that a server starting at any moment loads either the whole old list or the
// whole new one, never a part.  It works only in folders that root or the
// caller alone can change, and loses no list whatever fails.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/install_ops.h"
#include "list/list_fix.h"
#include "list/list_rules.h"

namespace listinstall
{

// How long an install waits for another one on the same folder.
constexpr int kLockWaitMs = 10000;

struct InstallRequest {
    std::string dest;    // the file the server reads, or the folder that holds it
    std::string file;    // the operator's edited copy; "-" for standard input
    std::string shownAs; // how the lines name file; empty: as file
    bool force = false;
    bool dryRun = false;
    // --as-owner: root reads FILE, then becomes the owner of DEST's folder
    // for good and installs as that account.
    bool asOwner = false;
    listcheck::CheckRules rules; // --strict: every note counts as a warning, and refuses the list
    // --max-removed: the most entries the change may take out of the table
    // DEST gives the plugin; --force does not lift it.  None when not given.
    std::optional<uint64_t> maxRemoved;
    int lockWaitMs = kLockWaitMs;
};

enum class InstallResult { Installed, Unchanged, Refused, WouldInstall, Failed };

// What an install did, for the command line to tell as text or as JSON.
struct InstallReport {
    InstallResult result = InstallResult::Failed;
    bool changed = false; // DEST (or, mended in place, FILE) was replaced
    // The plugin stores other entries from the new list than from the one it
    // replaces (or replaced, in a dry run): only then is a restart of use,
    // and only then is the replaced list kept as DEST.previous.
    bool restart = false;
    // Entry texts, letter case ignored, in file order.
    std::vector<std::string> added, removed;
    size_t entries = 0;                       // entries the new list stores
    size_t previousEntries = 0;               // entries the replaced list stored
    bool newFile = false;                     // DEST did not exist
    bool compared = true;                     // DEST was no larger than any list, and was compared
    std::vector<listcheck::Finding> warnings; // the first kShownWarnings of them
    size_t warningCount = 0;
    // --max-removed as the request gives it, and whether the change takes
    // more entries out than it allows, or DEST was not compared, so that they
    // cannot be counted: then the install refuses it.
    std::optional<uint64_t> maxRemoved;
    bool overMaxRemoved = false;
    std::vector<listcheck::LineText> mends; // of a mend in place, in line order
    // What a mend in place changes of the entries in force, in line order.
    std::vector<listcheck::LineText> tableChanges;
    // The one failure line, without the "kestrawl-check: " that starts it;
    // empty when nothing failed.
    std::string error;
    // As the lines name them: FILE, DEST, and where the replaced list is kept.
    std::string file, dest, previous;
};

// Shows the change an install is about to make, before anything is replaced,
// so that an operator who does not see it has nothing installed either;
// returns "" to go on, or the failure that stops the install.
using Preview = std::function<std::string(const InstallReport &)>;

// Checks request.file and, unless refused or a dry run, puts it in place of
// request.dest, keeping the old one as DEST.previous when the entries the
// plugin stores change.  Prints nothing.
InstallReport Install(const InstallRequest &request, const InstallOps &ops,
                      const Preview &preview = nullptr);

// Mends the list file in place, replaced as the install replaces
// DEST (no backup): request's file, by its rules (--fix --strict), as the
// owner of its folder where it says so (--as-owner), waiting lockWaitMs for
// the lock.  A file that needs no mend is not written (result Unchanged).
// Prints nothing.
InstallReport FixInPlace(const InstallRequest &request, const InstallOps &ops);

} // namespace listinstall
