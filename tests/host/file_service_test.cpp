// The host's file system as plugins see it: what a name resolves to, which
// names are refused, and how handles are checked and faults reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "file_service.h"
#include "host_test_support.h"

namespace
{

using hosttest::Faults;

// ---- Names ---------------------------------------------------------------------

struct NameCase {
    // Joined to the name with one slash, unless it already ends in one or is empty: "examples" and
    // "examples/" both give examples/guidblocklist.txt, while "" leaves list.txt as it is.
    const char *root;
    const char *name;
    const char *path; // nullptr: refused
    // Compared only for refused names; the "" in the rows that resolve is a filler and is not
    // checked.
    const char *why;
};

TEST(ResolveInRoot, KeepsEveryNameInsideTheRoot)
{
    // The '..' rule goes by whole path components: "..list/x.." passes because neither part is
    // exactly "..", while "sub/.." is refused though it would only lead back to the root. The
    // doubled slash in "sub//../list.txt" must not hide the component after it. Accepted names are
    // joined as they stand, so the "./" of the root stays in the result.
    const NameCase cases[] = {
        {"examples", "guidblocklist.txt", "examples/guidblocklist.txt", ""},
        {"examples/", "guidblocklist.txt", "examples/guidblocklist.txt", ""},
        {".", "sub/list.txt", "./sub/list.txt", ""},
        {".", "..list/x..", "./..list/x..", ""},
        {"", "list.txt", "list.txt", ""},
        {".", nullptr, nullptr, "an empty name names no file"},
        {".", "", nullptr, "an empty name names no file"},
        {".", "/etc/passwd", nullptr, "an absolute name leaves the file system root"},
        {".", "..", nullptr, "a '..' in the name leaves the file system root"},
        {".", "../list.txt", nullptr, "a '..' in the name leaves the file system root"},
        {".", "sub/../../list.txt", nullptr, "a '..' in the name leaves the file system root"},
        {".", "sub/..", nullptr, "a '..' in the name leaves the file system root"},
        {".", "sub//../list.txt", nullptr, "a '..' in the name leaves the file system root"},
    };
    for (const NameCase &c : cases) {
        // A null name is replaced here because appending a null pointer to a std::string is
        // undefined.
        SCOPED_TRACE(std::string(c.root) + " + " + (c.name ? c.name : "(null)"));
        // A start value that no row expects, so a call that returns true without setting the path
        // fails the comparison.
        std::string path = "unset";
        std::string why;
        bool resolved = plughost::ResolveInRoot(c.root, c.name, &path, &why);
        EXPECT_EQ(resolved, c.path != nullptr);
        if (c.path != nullptr)
            EXPECT_EQ(path, c.path);
        else
            EXPECT_EQ(why, c.why);
    }
}

TEST(CheckRoot, WantsAnExistingDirectory)
{
    hosttest::ScratchDir dir;
    std::string file = dir.Write("file.txt", "");
    std::string error;
    EXPECT_TRUE(plughost::CheckRoot(dir.Path(), &error));
    EXPECT_FALSE(plughost::CheckRoot(file, &error));
    EXPECT_EQ(error, "the file system root \"" + file + "\" is not a directory");
    // A path that cannot be examined gets the system's error text, a different message from the
    // one for a path that exists but is a file.
    EXPECT_FALSE(plughost::CheckRoot(dir.Path() + "/none", &error));
    EXPECT_EQ(error, "cannot use the file system root \"" + dir.Path() +
                         "/none\": No such file or directory");
}

// ---- The service -----------------------------------------------------------------

class FileServiceTest : public ::testing::Test
{
  protected:
    // Runs after the members are built, so the service already has its root when these files
    // appear in it. The fault settings and call counts are shared by the tests, hence the reset: a
    // count such as closes == 2 holds only if it starts from zero.
    void SetUp() override
    {
        hosttest::ResetFaults();
        dir.Write("list.txt", "a\nb\n");
        dir.Write("sub/inner.txt", "inner\n");
    }

    std::string Root() const { return dir.Path(); }

    hosttest::ScratchDir dir;
    std::vector<std::string> reports;
    plughost::FileService files{
        dir.Path(), hosttest::FaultyFileOps(),
        [this](plughost::Finding, const std::string &report) { reports.push_back(report); }};
    char line[16];
};

TEST_F(FileServiceTest, ReadsFilesInsideTheRootThroughDistinctHandles)
{
    fileHandle_t list = files.Open("list.txt");
    fileHandle_t inner = files.Open("sub/inner.txt");
    EXPECT_GT(list, 0);
    EXPECT_GT(inner, 0);
    EXPECT_NE(list, inner);
    // The result counts the newline but not the NUL: "inner\n" gives 6. Reading the second file
    // first shows that each handle keeps its own position.
    EXPECT_EQ(files.ReadLine(line, sizeof line, inner), 6);
    EXPECT_STREQ(line, "inner\n");
    EXPECT_EQ(files.ReadLine(line, sizeof line, list), 2);
    EXPECT_STREQ(line, "a\n");
    EXPECT_TRUE(files.Close(list));
    EXPECT_TRUE(files.Close(inner));
    EXPECT_EQ(reports, std::vector<std::string>{});
    EXPECT_EQ(Faults().closes, 2);
}

// The check is on the name alone, so links inside the root lead where they
// point, as the server's own file system would.
TEST_F(FileServiceTest, FollowsSymbolicLinksInsideTheRoot)
{
    ASSERT_EQ(symlink("list.txt", (Root() + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub", (Root() + "/linkdir").c_str()), 0);
    struct Case {
        const char *name;
        const char *firstLine;
    };
    const Case cases[] = {
        {"link.txt", "a\n"},
        {"linkdir/inner.txt", "inner\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fileHandle_t file = files.Open(c.name);
        ASSERT_GT(file, 0);
        EXPECT_GT(files.ReadLine(line, sizeof line, file), 0);
        EXPECT_STREQ(line, c.firstLine);
        EXPECT_TRUE(files.Close(file));
    }
    EXPECT_EQ(reports, std::vector<std::string>{});
}

TEST_F(FileServiceTest, RefusedNamesNeverReachTheFileSystem)
{
    // The last name would lead to a file that exists in the root, so its refusal shows that the
    // name is judged before it is looked up.
    for (const char *name : {"../escaped.txt", "/etc/hostname", "", "sub/../list.txt"})
        EXPECT_EQ(files.Open(name), 0) << name;
    // A null name gets the same reason as "" but is shown as (null) without quotes, so the two can
    // be told apart in the reports.
    EXPECT_EQ(files.Open(nullptr), 0);
    EXPECT_EQ(Faults().opens, 0);
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): long lines split on purpose
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "refused to open \"../escaped.txt\": a '..' in the name leaves the "
                           "file system root",
                           "refused to open \"/etc/hostname\": an absolute name leaves the file "
                           "system root",
                           "refused to open \"\": an empty name names no file",
                           "refused to open \"sub/../list.txt\": a '..' in the name leaves the "
                           "file system root",
                           "refused to open (null): an empty name names no file",
                       }));
}

TEST_F(FileServiceTest, SaysWhyAFileCannotBeOpened)
{
    EXPECT_EQ(files.Open("missing.txt"), 0);
    // On Linux a plain read-only open of a directory succeeds and only reading it fails, so this
    // pins the error to Open rather than to the first ReadLine.
    EXPECT_EQ(files.Open("sub"), 0);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "cannot open \"missing.txt\" (" + Root() +
                               "/missing.txt): No such file or directory",
                           "cannot open \"sub\" (" + Root() + "/sub): Is a directory",
                       }));
}

TEST_F(FileServiceTest, ChecksEveryHandle)
{
    fileHandle_t list = files.Open("list.txt");
    // Stops the test if numbering does not start at 1, since the texts expected below name that
    // number.
    ASSERT_EQ(list, 1);
    ASSERT_TRUE(files.Close(list));
    EXPECT_FALSE(files.Close(list));
    // 0 is also what a failed Open returns, so this is the close of a plugin that did not check
    // its result.
    EXPECT_FALSE(files.Close(0));
    EXPECT_FALSE(files.Close(-3));
    EXPECT_FALSE(files.Close(99));
    EXPECT_EQ(files.ReadLine(line, sizeof line, list), -1);
    EXPECT_EQ(files.ReadLine(line, sizeof line, 99), -1);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "close refused: file handle 1 is already closed",
                           "close refused: file handle 0 was never opened",
                           "close refused: file handle -3 was never opened",
                           "close refused: file handle 99 was never opened",
                           "read-line refused: file handle 1 is already closed",
                           "read-line refused: file handle 99 was never opened",
                       }));
    // If number 1 were reused, a plugin's stale handle would silently reach the new file instead
    // of being reported as closed.
    EXPECT_EQ(files.Open("list.txt"), 2) << "a closed handle is not given out again";
}

TEST_F(FileServiceTest, RefusesABufferThatHoldsNoLineWithoutReading)
{
    fileHandle_t list = files.Open("list.txt");
    EXPECT_EQ(files.ReadLine(line, 0, list), -1);
    EXPECT_EQ(files.ReadLine(line, -1, list), -1);
    EXPECT_EQ(files.ReadLine(nullptr, 16, list), -1);
    EXPECT_EQ(reports,
              (std::vector<std::string>{
                  "read-line refused: a buffer of 0 bytes holds no line",
                  "read-line refused: a buffer of -1 bytes holds no line",
                  "read-line refused: a buffer of 16 bytes at a null pointer holds no line",
              }));
    // Had one of the refused calls read a line, this would return "b\n" instead.
    EXPECT_EQ(files.ReadLine(line, sizeof line, list), 2);
    EXPECT_STREQ(line, "a\n") << "the refused reads consumed nothing";
    // One byte holds the NUL: the line is taken, none of it stored.
    reports.clear();
    // A marker, so the empty string expected below can only come from a NUL written by the call.
    line[0] = 'x';
    // The result is the length of the line taken, "b\n", not the number of bytes stored, which is
    // 0 here.
    EXPECT_EQ(files.ReadLine(line, 1, list), 2);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(reports, std::vector<std::string>{});
}

TEST_F(FileServiceTest, ReportsAFailedOpenAndGoesOn)
{
    // Makes the first open fail; the second goes through, so one failure does not disable the
    // service.
    Faults().openFailsAt = 1;
    EXPECT_EQ(files.Open("list.txt"), 0);
    EXPECT_GT(files.Open("list.txt"), 0);
    EXPECT_EQ(reports, std::vector<std::string>{"cannot open \"list.txt\" (" + Root() +
                                                "/list.txt): Input/output error"});
}

TEST_F(FileServiceTest, ReportsAFailedRead)
{
    Faults().readFailsAt = 1;
    fileHandle_t list = files.Open("list.txt");
    EXPECT_EQ(files.ReadLine(line, sizeof line, list), -1);
    // A failed read leaves the handle open, so the plugin can and must still close it.
    EXPECT_TRUE(files.Close(list));
    EXPECT_EQ(reports, std::vector<std::string>{"cannot read \"list.txt\": Input/output error"});
}

TEST_F(FileServiceTest, ClosesWhatThePluginLeftOpen)
{
    // The result is dropped on purpose, as by a plugin that loses its handle; the report below
    // still finds it as handle 1.
    files.Open("list.txt");
    fileHandle_t inner = files.Open("sub/inner.txt");
    files.CloseLeftOpen();
    // Checked before the Close below, so the count covers just the two files closed by
    // CloseLeftOpen.
    EXPECT_EQ(Faults().closes, 2);
    EXPECT_FALSE(files.Close(inner));
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "the plugin left \"list.txt\" open (file handle 1); closing it",
                           "the plugin left \"sub/inner.txt\" open (file handle 2); closing it",
                           "close refused: file handle 2 is already closed",
                       }));
}

} // namespace
