// Helpers for the stand-in host's tests.
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "run_program.h"

namespace hosttest
{
namespace
{

FaultPlan plan;

int FaultyOpen(const char *path)
{
    plan.opens++;
    if (plan.opens == plan.openFailsAt) {
        errno = EIO;
        return -1;
    }
    return hostside::SystemFileOps().open(path);
}

ssize_t FaultyRead(int fd, void *buffer, size_t size)
{
    plan.reads++;
    if (plan.reads == plan.readFailsAt) {
        errno = plan.readErrno;
        return -1;
    }
    return ::read(fd, buffer, size < plan.readChunk ? size : plan.readChunk);
}

int CountedClose(int fd)
{
    plan.closes++;
    return ::close(fd);
}

const hostside::FileOps faultyOps = {FaultyOpen, FaultyRead, CountedClose};

} // namespace

bool OthersCanReach(const std::string &path)
{
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path();;
         folder = folder.parent_path()) {
        struct stat info = {};
        if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == folder.root_path())
            return true;
    }
}

ScratchDir::ScratchDir()
{
    std::string pattern = ::testing::TempDir() + "plughost_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string &relative, const std::string &content) const
{
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
}

std::string ScratchDir::MakeDir(const std::string &relative) const
{
    std::filesystem::path dir = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> FolderNames(const std::string &folder)
{
    std::set<std::string> names;
    for (const std::filesystem::directory_entry &entry :
         std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> ReadmeTextBlocks(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> blocks;
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line == "```text") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

std::string ExpectedVersionText(const std::string &program)
{
    ProgramResult commit =
        RunProgram({"/bin/sh", std::string(KESTRAWL_SOURCE_DIR) + "/scripts/source_commit.sh"});
    EXPECT_EQ(commit.exitCode, 0) << commit.err;
    std::string text = program + " " + KESTRAWL_VERSION + "\n";
    if (!commit.out.empty())
        text += "commit " + commit.out + "\n";
    return text;
}

FaultPlan &Faults()
{
    return plan;
}

void ResetFaults()
{
    plan = FaultPlan{};
}

const hostside::FileOps &FaultyFileOps()
{
    return faultyOps;
}

CapturedStream::CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {}

CapturedStream::~CapturedStream()
{
    std::fclose(stream_);
    std::free(buffer_);
}

std::string CapturedStream::Text()
{
    std::fflush(stream_);
    return std::string(buffer_, size_);
}

std::string WithPlaceNumbersAsN(const std::string &text)
{
    static const std::regex numbers("(\\+0x|, at 0x|fault address 0x)[0-9a-f]+");
    return std::regex_replace(text, numbers, "$1N");
}

} // namespace hosttest
