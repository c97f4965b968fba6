// A folder held by descriptor, reached from a path name by name, following
// only the symbolic links nobody else could have planted and, for the folder
// a file is to be replaced in, passing only folders that root or the caller
// alone can change; with the way the lines name a path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <time.h>

#include <deque>
#include <string>

#include "install/install_ops.h"

namespace listinstall
{

// A word as a command in a hint holds it, quoted for the shell, so that a
// name pasted with the command stays one word whatever bytes it holds.
std::string ShellQuote(const std::string &word);

std::string Reason(int error);

bool SameFile(const struct stat &a, const struct stat &b);

bool RootOrCaller(uid_t uid);

// The first folder on the way that someone other than root and the caller
// could change.
struct UntrustedFolder {
    std::string folder; // as the lines name it
    uid_t owner = 0;
    bool groupMayWrite = false;  // the group write bit, which with an ACL bounds every entry
    bool othersMayWrite = false; // the others write bit
    bool sticky = false;         // only the owner of a name in it may rename it
    // A sticky folder of root's or the caller's, trusted on the way but not
    // as the folder that holds the file.
    bool holdsTheFile = false;
    // Its name, as the lines give it, leads to it and nowhere else unless
    // root or the caller changes that: it was reached from "/" or from a
    // folder that was judged, by names in folders that only they may
    // change, none of them sticky.  Only then may a command that the lines
    // print name it.
    bool nameFixed = false;
};

// A folder held open, and the name of a file in it.
struct Place {
    // The path walked, as the lines name it: as given, or, when it named a
    // folder that stands for a file in it, with that file's name added.
    std::string path;
    int folder = -1;
    std::string shownFolder; // as the lines name it
    std::string leaf;
    bool viaLink = false; // the last name was reached through a symbolic link
    bool absent = false;  // no file has the name yet
};

// Walks a path name by name from "/" or ".", by descriptor, so that what is
// checked is what is used.
class PathWalker
{
  public:
    // With untrusted, every folder walked through must be one that only root
    // or the caller can change; the first that is not is told there.  With
    // fileInFolder, a path that names a folder (it ends in "/", ".." or ".",
    // or its last name is a folder or a link to one) stands for the file of
    // that name in it, as cp puts a file into a folder.
    explicit PathWalker(const InstallOps &ops, UntrustedFolder *untrusted = nullptr,
                        const char *fileInFolder = nullptr)
        : ops_(ops), untrusted_(untrusted), fileInFolder_(fileInFolder)
    {
    }
    ~PathWalker()
    {
        if (fd_ >= 0)
            ops_.close(fd_);
    }
    PathWalker(const PathWalker &) = delete;
    PathWalker &operator=(const PathWalker &) = delete;

    // Opens the folder that holds path's last name.  Each symbolic link on the
    // way, and the last name when it is one, is followed only where nobody
    // but root and the caller could have planted it.  On failure says why in
    // *error, or, for a folder not to be trusted, leaves *error empty and
    // fills *untrusted.
    bool Open(const std::string &path, Place *place, std::string *error);

  private:
    bool NamesFile(const std::string &path, Place *place, std::deque<std::string> *pending,
                   std::string *error) const;
    bool NameAbsent(const std::string &path, const std::string &name, bool last, int lookupError,
                    Place *place, std::string *error) const;
    bool Start(bool fromRoot, std::string *error);
    bool TrustedAbove(std::string *error);
    void EnterFolder(Place *place, std::deque<std::string> *pending) const;
    bool Descend(const std::string &name, std::string *error);
    bool Trusted(bool nameFixed, std::string *error);
    bool Judged(const struct stat &info, const std::string &shown);
    bool HoldsTheFile(std::string *error);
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
    UntrustedFolder *untrusted_;
    const char *fileInFolder_;
    int fd_ = -1;
    std::string walked_; // the path of fd_ as walked, ending in "/" unless empty
    int links_ = 0;
    bool sticky_ = false; // fd_ is trusted on the way only, as a sticky folder
};

// The milliseconds passed since start, on the monotonic clock.
long MillisecondsSince(const struct timespec &start);

// Opens name in folder for reading, never through a link and never waiting
// on a FIFO, and refuses what is not a regular file, so that a device cannot
// fill the server's disk; -1 with the reason in *error.  A lease on the file
// holds the open up to the kernel's lease-break time, no longer.
int OpenRegular(const InstallOps &ops, int folder, const std::string &name,
                const std::string &shown, struct stat *info, std::string *error);

} // namespace listinstall
