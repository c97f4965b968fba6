// Helpers for the stand-in host's tests.
#include "host_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
namespace fs = std::filesystem;

namespace
{

// The faulty operations are plain functions with no argument for a context, so they reach their
// settings and counts through this one object. Counts carry over from test to test until
// ResetFaults.
FaultPlan plan;

int FaultyOpen(const char *path)
{
    plan.opens++;
    // The count goes up before it is compared, so the first open is number 1 and the default
    // openFailsAt of 0 never matches.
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
    // Caps the request, so a readChunk of 3 turns a read of 4096 into one of at most 3 bytes. The
    // default SIZE_MAX leaves every size as it is.
    return ::read(fd, buffer, size < plan.readChunk ? size : plan.readChunk);
}

int CountedClose(int fd)
{
    plan.closes++;
    return ::close(fd);
}

const hostside::FileOps faultyOps = {FaultyOpen, FaultyRead, CountedClose};

} // namespace

namespace
{

// The folder a ScratchDir of the test alone goes in when ctest gave none.
class OwnRoot
{
  public:
    OwnRoot()
    {
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        std::string pattern = program.parent_path().string() + "/scratch-XXXXXX";
        // mkdtemp writes the name it chose over the X's in pattern itself, so from here on pattern
        // names the real folder.
        if (error || mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch folder beside " << program << ": "
                          << std::strerror(errno);
            return;
        }
        path_ = pattern + "/";
        // Programs the test starts inherit this, so their scratch folders land in the folder that
        // the destructor removes.
        setenv("TEST_TMPDIR", path_.c_str(), 1);
    }
    ~OwnRoot()
    {
        std::error_code ignored;
        // An empty path means the constructor made no folder, so there is nothing to remove.
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    OwnRoot(const OwnRoot &) = delete;
    OwnRoot &operator=(const OwnRoot &) = delete;

    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

// Where the folders other accounts reach go: root's, 0755 and emptied at
// each boot on every Debian, so that the install run as root trusts it
// wherever the checkout lives.
const char kOtherAccountsRoot[] = "/run/";

bool OnPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    // The sbin folders are added because PATH may leave them out, and tools such as useradd are
    // often there.
    const std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
    // For "/bin:/usr/sbin:/sbin", 20 characters long, at takes the values 0, 5 and 15. The last
    // find gives npos, which min cuts to 20, so at becomes 21 and the loop ends.
    for (size_t at = 0; at <= folders.size();) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, end - at) + "/" + program;
        // An empty entry is skipped, or the candidate would be the program's name directly under
        // the root folder.
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

const std::string &ScratchRoot()
{
    // Read once, before OwnRoot sets the same variable, so later calls still take the OwnRoot
    // branch.
    static const std::string given = [] {
        const char *dir = std::getenv("TEST_TMPDIR");
        return dir != nullptr && *dir != '\0' ? std::string(dir) + "/" : std::string();
    }();
    if (!given.empty())
        return given;
    static const OwnRoot own;
    return own.Path();
}

ScratchDir::ScratchDir(Reach reach)
{
    const bool others = reach == Reach::OtherAccounts;
    std::string pattern =
        std::string(others ? kOtherAccountsRoot : ScratchRoot()) + "kestrawl-test-XXXXXX";
    // mkdtemp makes the folder with mode 0700, so one meant for other accounts has to be opened up
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    else if (others && chmod(pattern.c_str(), 0755) != 0)
        ADD_FAILURE() << "chmod " << pattern << ": " << std::strerror(errno);
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string ScratchDir::CopyProgram(const std::string &path) const
{
    const fs::path bin = fs::path(path_) / "bin";
    const fs::path copy = bin / fs::path(path).filename();
    // One error runs through all the steps: each goes ahead only if those before it succeeded, so
    // the message names the first failure.
    std::error_code error;
    fs::create_directories(bin, error);
    if (!error)
        fs::permissions(bin, fs::perms(0755), error);
    if (!error)
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
    // copy_file carries over the source's mode, which may shut other accounts out.
    if (!error)
        fs::permissions(copy, fs::perms(0755), error);
    if (error)
        ADD_FAILURE() << "cannot copy " << path << " to " << copy << ": " << error.message();
    return copy.string();
}

std::string BuiltFile(const std::string &path)
{
    // With a build folder of /b, /b/tests/x becomes tests/x, while /etc/x becomes ../etc/x and is
    // returned unchanged as a file outside the tree.
    const fs::path inTree = fs::path(path).lexically_relative(KESTRAWL_BINARY_DIR);
    if (inTree.empty() || *inTree.begin() == "..")
        return path;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    for (fs::path folder = program.parent_path(); !error; folder = folder.parent_path()) {
        if (fs::exists(folder / inTree))
            return (folder / inTree).string();
        // The root folder is its own parent, so without this stop the climb would never end.
        if (folder == folder.root_path())
            break;
    }
    return path;
}

// Every account reaches the programs and their libraries through these.  A
// system unpacked into a private folder and entered with chroot has its top
// closed to others, and there no other account can start any program at all.
std::string SystemFolderClosedToOthers()
{
    // On a folder, the execute bit for others is the right to pass through it. A folder that stat
    // cannot find is skipped.
    for (const char *folder : {"/", "/usr", "/usr/bin", "/usr/lib"}) {
        struct stat info;
        if (stat(folder, &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            return std::string("the system's folder '") + folder +
                   "' is closed to other accounts, so none can start a program here";
    }
    return "";
}

std::string MissingForOtherAccounts(bool makesAccounts)
{
    if (geteuid() != 0)
        return "only root can run programs as another account";
    if (std::string closed = SystemFolderClosedToOthers(); !closed.empty())
        return closed;
    if (access("/usr/bin/setpriv", X_OK) != 0)
        return "no /usr/bin/setpriv (util-linux) to run programs as another account";
    if (makesAccounts && !OnPath("useradd"))
        return "no useradd to make an account";
    return "";
}

std::vector<std::string> AccountEnvironment(const ScratchDir &tree)
{
    const std::string counts = tree.MakeDir("counts");
    // The umask can take write permission away when the folder is made, so the mode is set
    // explicitly.
    if (chmod(counts.c_str(), 0777) != 0)
        ADD_FAILURE() << "chmod " << counts << ": " << std::strerror(errno);
    return {"GCOV_PREFIX=" + counts};
}

std::vector<std::string> AsAccount(unsigned uid, const std::vector<std::string> &argv)
{
    // Clearing the groups matters because the child would otherwise keep root's supplementary
    // groups along with the new uid.
    std::vector<std::string> as = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups"};
    as.insert(as.end(), argv.begin(), argv.end());
    return as;
}

std::string ScratchDir::Write(const std::string &relative, const std::string &content) const
{
    // The path must really be relative: joining an absolute one would drop path_ and write outside
    // the scratch folder.
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller gets the path.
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
    // Throws when the folder cannot be opened. The iterator leaves out "." and "..".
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
    // A fence counts only when it is the whole line, with no indent or trailing space. A block
    // still open at the end of the file is dropped.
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
    // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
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
    // Assigns in place, so references from Faults() stay valid, and clears the planned failures as
    // well as the counts.
    plan = FaultPlan{};
}

const hostside::FileOps &FaultyFileOps()
{
    return faultyOps;
}

// stream_ is declared last, so buffer_ and size_ get their initial values before open_memstream
// takes their addresses.
CapturedStream::CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {}

CapturedStream::~CapturedStream()
{
    // The stream must be closed first, as fclose still writes to the buffer. The buffer is then
    // the caller's to free.
    std::fclose(stream_);
    std::free(buffer_);
}

std::string CapturedStream::Text()
{
    // buffer_ and size_ are only up to date after a flush, and later writes may move the buffer,
    // hence the copy.
    std::fflush(stream_);
    return std::string(buffer_, size_);
}

std::string WithPlaceNumbersAsN(const std::string &text)
{
    // The group keeps the prefix that $1 puts back, so a hexadecimal number without one of these
    // three prefixes stays as it is.
    static const std::regex numbers("(\\+0x|, at 0x|fault address 0x)[0-9a-f]+");
    return std::regex_replace(text, numbers, "$1N");
}

} // namespace hosttest
