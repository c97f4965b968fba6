// A list the server cannot read is an empty list: the owner, the mode and the
// ACL of the file replaced go with each file that may take its place, or
// nothing is replaced.
#pragma once

#include <sys/types.h>

#include <string>

#include "install/replace_target.h"

namespace listinstall
{

class Attributes
{
  public:
    // Takes the umask, which a new file's mode follows.
    Attributes(const Target &target, const CurrentFile &current, Outcome *outcome);

    // Only root may give a file away: whether the caller can keep the
    // owner of the file replaced.
    bool OwnerKeepable() const;
    // Gives the file of ours open at fd the attributes of the file replaced,
    // or, where there is none, the mode a new file gets.
    bool KeepOn(int fd, const std::string &name) const;

  private:
    void Owner(uid_t *uid, gid_t *gid) const;
    bool KeepAcl(int fd, const std::string &name) const;

    const Target &target_;
    const CurrentFile &current_;
    Outcome *outcome_;
    mode_t mask_ = 0;
};

} // namespace listinstall
