// Putting the new file in the place of the one replaced, so that the name is
// never missing and what came out can be checked: one exchange where the
// file system has it, one rename after a last check where it has not.
#pragma once

#include <functional>
#include <string>

#include "install/keep_old.h"
#include "install/our_files.h"
#include "install/replace_target.h"

namespace listinstall
{

class Exchange
{
  public:
    Exchange(const Target &target, const CurrentFile &current, OldList *old, OurFiles *files,
             Outcome *outcome)
        : target_(target), current_(current), old_(old), files_(files), outcome_(outcome)
    {
    }

    // Before the new file is written, for the install and its dry run
    // alike: with keepPrevious, and a file to keep, checks that
    // NAME.previous can take it and keeps it under a hidden name, in *kept
    // ("" when no backup is due).
    bool Prepare(bool keepPrevious, std::string *kept);
    // Puts temp in the file's place, and the file kept becomes
    // NAME.previous; the folder is flushed after.
    bool Replace(const std::string &temp, const std::string &kept);
    // What a dry run takes of Replace: the same rename, with its fallback,
    // on files of ours alone.
    bool CouldReplace(const std::string &temp, const std::string &kept);

  private:
    int Move(const std::string &from, const std::string &to, unsigned flags,
             const std::function<bool()> &check);
    bool PreviousFree();
    bool NameFree(const std::string &name, int *lookup) const;
    bool PutNew(const std::string &temp);
    bool Swap(const std::string &temp);
    bool CameOutAsRead(const std::string &temp);
    bool GiveBack(const std::string &temp, bool lookedUp, int error);
    bool StillTheFileRead();
    bool PutFree(const std::string &temp);
    bool StillAsRead(int *error);
    bool ChangedByOther();
    bool OldListLeft(const std::string &kept);
    bool FlushFolder();
    bool KeepsPrevious(bool keepPrevious) const;
    std::string CannotKeepOld() const;

    const Target &target_;
    const CurrentFile &current_;
    OldList *old_;
    OurFiles *files_;
    Outcome *outcome_;
};

} // namespace listinstall
