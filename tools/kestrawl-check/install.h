// Putting a checked list file in place of the one a live server reads, so
// that a server starting at any moment loads either the whole old list or the
// whole new one, never a part.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace listinstall
{

// Every file-system call the install makes.  Tests swap them to make the N-th
// call fail; each behaves as its namesake in the C library, errno included.
struct InstallOps {
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buffer, size_t size);
    ssize_t (*write)(int fd, const void *buffer, size_t size);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat *info);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*close)(int fd);
    int (*lstat)(const char *path, struct stat *info);
    char *(*realpath)(const char *path, char *resolved); // resolved is PATH_MAX bytes
    int (*link)(const char *from, const char *to);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
};

const InstallOps &SystemInstallOps();

struct InstallRequest {
    std::string dest; // the file the server reads
    std::string file; // the operator's edited copy
    bool force = false;
    bool dryRun = false;
};

constexpr int kInstalled = 0; // installed, or a dry run that would install
constexpr int kRefused = 1;   // the list has warnings; nothing written
constexpr int kCannotInstall = 2;

// Checks request.file and, unless refused or a dry run, puts it in place of
// request.dest, keeping the old one as DEST.previous.  The change and the
// verdict go to out, a failure as one line to err.
int Install(const InstallRequest &request, const InstallOps &ops, std::FILE *out, std::FILE *err);

extern const char kInstallUsage[];

// kestrawl-check's --install command line: whether argv asks for it, and
// running it from argv.
bool WantsInstall(int argc, char **argv);
int InstallMain(int argc, char **argv);

} // namespace listinstall
