// The files a replace makes beside the one it replaces, under hidden names
// of their own: made only where no file has the name, written whole and
// flushed, and removed unless they took a place; and those a killed replace
// left behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "install/install_ops.h"
#include "install/replace_target.h"

namespace listinstall
{

// Names tried for a temporary file before giving up.
constexpr int kAttempts = 100;

class OurFiles
{
  public:
    OurFiles(const Target &target, Outcome *outcome) : target_(target), outcome_(outcome) {}

    // Creates ".NAME.KIND-PID-N" for the first N whose name is free.  Until
    // it gets the permissions it is to have, only we may read it.  False
    // with errno (EEXIST once every name is taken), the line left to the
    // caller.
    bool Create(const char *kind, std::string *name, Descriptor *fd);
    // The same for the new file, the line kept when it fails.
    bool CreateNew(std::string *name, Descriptor *fd);
    // ".NAME.KIND-PID-N", ours alone to make.
    std::string Name(const char *kind, int attempt) const;
    // A file of ours made some other way.
    void Add(const std::string &name) { names_.push_back(name); }
    // A file of ours that has taken a place, or is left for the operator.
    void Forget(const std::string &name);

    bool Write(int fd, const char *data, size_t size, const std::string &name);
    // Flushes a file written and closes it, a lost write told as such.
    bool FlushAndClose(Descriptor *fd, const std::string &name);
    // Renames a file in the folder, which is then ours no longer; false
    // with errno.
    bool Rename(const std::string &from, const std::string &to, unsigned flags);

    // Under the lock: removes what killed replaces left.
    void RemoveLeftovers();
    // Removes the files of ours still there; false, each named in the
    // line, when one cannot be.
    bool RemoveAll();

  private:
    bool IsLeftover(const std::string &name) const;
    bool IsSameFile(const std::string &name, const std::string &other) const;

    const Target &target_;
    Outcome *outcome_;
    std::vector<std::string> names_; // still to be renamed or removed
};

} // namespace listinstall
