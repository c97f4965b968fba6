// The host's file system as plugins see it.
#include "file_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "text_escape.h"

namespace plughost
{
namespace
{

// Maps the names a plugin passes to paths under one root and lends out the opened files as
// numbered handles. Open vets the name, joins it to the root and stores the file in files_, where
// ReadLine and Close look it up by handle. A refused request is reported as Conduct, a failed open
// or read as Problem. CloseLeftOpen sweeps up whatever is still in the map.
bool HasDotDotComponent(const std::string &name)
{
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        size_t end = slash == std::string::npos ? name.size() : slash;
        // The whole component must match, so "a/..b" passes while "a/../b" and "a/.." are caught.
        if (name.compare(start, end - start, "..") == 0)
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

std::string JoinPath(const std::string &root, const std::string &name)
{
    // Tested first because back() on an empty string is undefined; the name then stays relative to
    // the working directory.
    if (root.empty())
        return name;
    return root.back() == '/' ? root + name : root + "/" + name;
}

} // namespace

bool CheckRoot(const std::string &root, std::string *error)
{
    struct stat info;
    if (stat(root.c_str(), &info) != 0) {
        *error = "cannot use the file system root " + hostside::Quoted(root) + ": " +
                 std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = "the file system root " + hostside::Quoted(root) + " is not a directory";
        return false;
    }
    return true;
}

bool ResolveInRoot(const std::string &root, const char *name, std::string *path, std::string *why)
{
    // Null has to be ruled out before the later branches, which read through name.
    if (name == nullptr || *name == '\0')
        *why = "an empty name names no file";
    else if (*name == '/')
        *why = "an absolute name leaves the file system root";
    else if (HasDotDotComponent(name))
        *why = "a '..' in the name leaves the file system root";
    else {
        *path = JoinPath(root, name);
        return true;
    }
    return false;
}

FileService::FileService(std::string root, const hostside::FileOps &ops, HostReport report)
    : root_(std::move(root)), ops_(ops), report_(std::move(report))
{
}

fileHandle_t FileService::Open(const char *name)
{
    // The name comes from the plugin: shown escaped, as every outside text.
    std::string shown = name != nullptr ? hostside::Quoted(name) : "(null)";
    std::string path;
    std::string why;
    if (!ResolveInRoot(root_, name, &path, &why)) {
        report_(Finding::Conduct, "refused to open " + shown + ": " + why);
        return 0;
    }
    // Stops the counter before the increment below could overflow; the highest handle given out is
    // INT32_MAX - 1.
    if (nextHandle_ == INT32_MAX) {
        report_(Finding::Conduct, "cannot open " + shown + ": out of file handles");
        return 0;
    }
    std::unique_ptr<hostside::InputFile> file = hostside::OpenInputFile(path, ops_, &why);
    if (file == nullptr) {
        report_(Finding::Problem,
                "cannot open " + shown + " (" + hostside::Escaped(path) + "): " + why);
        return 0;
    }
    fileHandle_t handle = nextHandle_++;
    files_[handle] = OpenFile{shown, std::move(file)};
    return handle;
}

int32_t FileService::ReadLine(void *buffer, int32_t size, fileHandle_t handle)
{
    auto it = files_.find(handle);
    if (it == files_.end()) {
        report_(Finding::Conduct, "read-line refused: " + HandleProblem(handle));
        return -1;
    }
    if (buffer == nullptr || size < 1) {
        report_(Finding::Conduct, "read-line refused: a buffer of " + std::to_string(size) +
                                      " bytes" + (buffer == nullptr ? " at a null pointer" : "") +
                                      " holds no line");
        return -1;
    }
    int32_t result = hostside::ReadLine(*it->second.file, static_cast<char *>(buffer), size);
    // Only a negative result is a failure; zero and above go back to the plugin unreported.
    if (result < 0)
        report_(Finding::Problem,
                "cannot read " + it->second.name + ": " + std::strerror(it->second.file->Error()));
    return result;
}

bool FileService::Close(fileHandle_t handle)
{
    // Erasing the entry destroys its InputFile through the unique_ptr; a count of 0 means the
    // handle was not in the map.
    if (files_.erase(handle) == 0) {
        report_(Finding::Conduct, "close refused: " + HandleProblem(handle));
        return false;
    }
    return true;
}

void FileService::CloseLeftOpen()
{
    for (const auto &[handle, file] : files_)
        report_(Finding::Conduct, "the plugin left " + file.name + " open (file handle " +
                                      std::to_string(handle) + "); closing it");
    // nextHandle_ is not reset, so a handle used after this is still told as already closed.
    files_.clear();
}

std::string FileService::HandleProblem(fileHandle_t handle) const
{
    std::string text = "file handle " + std::to_string(handle);
    // Callers ask only after files_ lacked the handle, so one below the counter must have been
    // closed. With nextHandle_ at 3, handle 2 is "already closed", while 0, -1 and 3 were "never
    // opened".
    if (handle > 0 && handle < nextHandle_)
        return text + " is already closed";
    return text + " was never opened";
}

} // namespace plughost
