// A folder held by descriptor, reached from a path name by name, following
// only the symbolic links nobody else could have planted and, for the folder
// a file is to be replaced in, passing only folders that root or the caller
// alone can change; with the way the lines name a path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <string>

#include "install/install_ops.h"

namespace listinstall
{

// A path as the install's lines show it, in quotes: as given, but with every
// byte that is not printable ASCII escaped, so that no name can break a line.
std::string Quote(const std::string &path);

std::string Reason(int error);

bool SameFile(const struct stat &a, const struct stat &b);

bool RootOrCaller(uid_t uid);

// The first folder on the way that someone other than root and the caller
// could change.
struct Distrust {
    std::string folder; // as the lines name it
    uid_t owner = 0;
    bool othersMayWrite = false; // a group or others write bit, or an ACL entry granting write
};

// A folder held open, and the name of a file in it.
struct Place {
    int folder = -1;
    std::string shownFolder; // as the lines name it
    std::string leaf;
    bool viaLink = false; // the last name was reached through a symbolic link
    bool missing = false; // no file has the name yet
};

// Walks a path name by name from "/" or ".", by descriptor, so that what is
// checked is what is used.
class Walk
{
  public:
    // With distrust, every folder walked through must be one that only root
    // or the caller can change; the first that is not is told there.
    explicit Walk(const InstallOps &ops, Distrust *distrust = nullptr)
        : ops_(ops), distrust_(distrust)
    {
    }
    ~Walk()
    {
        if (fd_ >= 0)
            ops_.close(fd_);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // Opens the folder that holds path's last name.  Each symbolic link on the
    // way, and the last name when it is one, is followed only where nobody
    // but root and the caller could have planted it.  On failure says why in
    // *error, or, for a folder not to be trusted, leaves *error empty and
    // fills the distrust.
    bool Open(const std::string &path, Place *place, std::string *error);

  private:
    bool Start(bool fromRoot, std::string *error);
    bool Descend(const std::string &name, std::string *error);
    bool Trusted(std::string *error);
    bool Follow(const std::string &name, const struct stat &link, std::deque<std::string> *pending,
                std::string *error);
    bool LookupFailed(const std::string &name, int error, std::string *message) const;
    std::string Here() const
    {
        if (walked_.empty())
            return ".";
        return walked_.size() == 1 ? walked_ : walked_.substr(0, walked_.size() - 1);
    }

    const InstallOps &ops_;
    Distrust *distrust_;
    int fd_ = -1;
    std::string walked_; // the path of fd_ as walked, ending in "/" unless empty
    int links_ = 0;
};

// Opens name in folder for reading, never through a link and never waiting
// on a FIFO, and refuses what is not a regular file, so that a device cannot
// fill the server's disk; -1 with the reason in *error.
int OpenRegular(const InstallOps &ops, int folder, const std::string &name,
                const std::string &shown, struct stat *info, std::string *error);

} // namespace listinstall
