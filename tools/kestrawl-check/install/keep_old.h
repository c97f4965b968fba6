// The file about to be replaced, kept under a hidden name of ours until it
// becomes NAME.previous: a hard link to it, or, where the file system makes
// none or the name led elsewhere by then, a copy of the bytes that were read
// and checked, never more than a list holds.
#pragma once

#include <string>

#include "install/keep_attributes.h"
#include "install/our_files.h"
#include "install/replace_target.h"

namespace listinstall
{

class OldList
{
  public:
    OldList(const Target &target, const CurrentFile &current, const Attributes &attributes,
            OurFiles *files, Outcome *outcome)
        : target_(target), current_(current), attributes_(attributes), files_(files),
          outcome_(outcome)
    {
    }

    // The hidden name it is kept under, in *kept.
    bool Keep(std::string *kept);

  private:
    bool KeepCopy(std::string *kept);
    bool Fail(int error);

    const Target &target_;
    const CurrentFile &current_;
    const Attributes &attributes_;
    OurFiles *files_;
    Outcome *outcome_;
};

} // namespace listinstall
