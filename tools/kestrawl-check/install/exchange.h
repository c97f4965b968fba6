// Putting the new file in the place of the one replaced, so that the name is
// never missing and what came out can be checked: one exchange where the
// file system has it, one rename after a last check where it has not.
#pragma once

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

    // Puts temp in the file's place, and with keepPrevious the file
    // replaced becomes NAME.previous; the folder is flushed after.
    bool Replace(const std::string &temp, bool keepPrevious);
    // What a dry run takes of Replace: every step short of the exchange,
    // on files of ours alone.
    bool CouldReplace(const std::string &temp, bool keepPrevious);

  private:
    bool PutNew(const std::string &temp);
    bool Swap(const std::string &temp);
    bool CameOutAsRead(const std::string &temp);
    bool GiveBack(const std::string &temp, bool lookedUp, int error);
    bool RenameChecked(const std::string &temp);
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
