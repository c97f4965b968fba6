// The lock that keeps two replaces of one file from running at once.
#pragma once

#include <string>

#include "install/install_ops.h"
#include "install/replace_target.h"

namespace listinstall
{

// A file ".NAME.lock" beside the file to be replaced, held with flock and
// removed by its holder alone, while still held, so that no replace can
// take a lock on a file that is no longer under the name.  One left by a
// kill, or by a failure before the lock was held, is the next replace's
// lock, and goes at its end.
class FolderLock
{
  public:
    explicit FolderLock(const InstallOps &ops) : ops_(ops), fd_(ops) {}
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Locks target's file against every other replace, waiting up to
    // waitMs for one that holds it.
    bool Take(const Target &target, int waitMs, Outcome *outcome);

  private:
    bool Open(const Target &target, const std::string &name, Outcome *outcome);
    bool FailedOpen(const Target &target, const std::string &name, int error,
                    Outcome *outcome) const;
    bool StillNamed(const Target &target, const std::string &name, bool *named,
                    Outcome *outcome) const;

    const InstallOps &ops_;
    Descriptor fd_;
    int folder_ = -1;  // while the lock is held
    std::string name_; // while the lock is held
};

} // namespace listinstall
