// The host's file system as plugins see it: names resolved inside one root
// directory, files opened read-only and read line by line, and the handles a
// plugin holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "declarations.h"
#include "host_output.h"
#include "line_reader.h"

namespace plughost
{

// Checks that root names a directory; false with a one-line reason otherwise.
bool CheckRoot(const std::string &root, std::string *error);

// Where a plugin's file name lies inside root.  A name that would lead out of
// it is refused with the reason in *why: a null or empty name, an absolute
// one, or one with a ".." component anywhere.
bool ResolveInRoot(const std::string &root, const char *name, std::string *path, std::string *why);

class FileService
{
  public:
    FileService(std::string root, const hostside::FileOps &ops, HostReport report);

    // A handle above 0 for name opened for reading, or 0 when it cannot be,
    // with the reason reported.
    fileHandle_t Open(const char *name);

    // ReadLine of line_reader.h on an open handle; -1, reported, for an
    // unknown handle, a null buffer, a size below 1 or a failed read.
    int32_t ReadLine(void *buffer, int32_t size, fileHandle_t handle);

    // Releases an open handle; false, reported, for one that is not open.
    bool Close(fileHandle_t handle);

    // Closes what the plugin left open, reporting each file.
    void CloseLeftOpen();

  private:
    struct OpenFile {
        std::string name; // as the host's lines show it
        std::unique_ptr<hostside::InputFile> file;
    };

    std::string HandleProblem(fileHandle_t handle) const;

    std::string root_;
    const hostside::FileOps &ops_;
    HostReport report_;
    std::map<fileHandle_t, OpenFile> files_;
    // Handles are never reused, so a stale one is caught rather than aliased.
    fileHandle_t nextHandle_ = 1;
};

} // namespace plughost
