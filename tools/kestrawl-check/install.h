// Putting a checked list file in place of the one a live server reads, so
// that a server starting at any moment loads either the whole old list or the
// whole new one, never a part.  The folder may belong to another account that
// changes it while root installs: nothing that account plants can take the
// install outside that folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "list_fix.h"

namespace listinstall
{

// Every file-system call the install makes.  Tests swap them to make the N-th
// call fail or to change the folder between two calls; each behaves as its
// namesake in the C library, errno included.
struct InstallOps {
    int (*open)(const char *path, int flags, mode_t mode); // only "/" and "." are opened by path
    int (*openat)(int dir, const char *name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buffer, size_t size);
    ssize_t (*write)(int fd, const void *buffer, size_t size);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat *info);
    int (*fstatat)(int dir, const char *name, struct stat *info, int flags);
    ssize_t (*readlinkat)(int dir, const char *name, char *buffer, size_t size);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*close)(int fd);
    int (*linkat)(int fromDir, const char *from, int toDir, const char *to, int flags);
    int (*renameat2)(int fromDir, const char *from, int toDir, const char *to, unsigned flags);
    int (*unlinkat)(int dir, const char *name, int flags);
    int (*flock)(int fd, int operation);
};

const InstallOps &SystemInstallOps();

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

extern const char kInstallUsage[];

// kestrawl-check's --install command line: whether argv asks for it, and
// running it from argv, standard output closed and checked.
bool WantsInstall(int argc, char **argv);
int InstallMain(int argc, char **argv);

} // namespace listinstall
