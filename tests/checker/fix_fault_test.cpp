// The one read of a list, which the check, --fix and the install share: at
// every read in turn a failure stops it with the reason, no descriptor is
// left open, and a list above the cap is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>

#include "host_test_support.h"
#include "list/list_fix.h"
#include "list_files.h"

namespace
{

using namespace std::string_literals;

// Line numbers and counts of lines stay exact past 2^31 lines, on the 32-bit
// servers the checker runs on too.
static_assert(std::is_same_v<decltype(listcheck::LineVerdict::number), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::Finding::line), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::LineText::line), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::ListSummary::lines), uint64_t>);
static_assert(std::is_same_v<decltype(listcheck::ListSummary::unread), uint64_t>);
static_assert(std::is_same_v<decltype(listcheck::ListSummary::firstUnread), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::LineText::line), int64_t>);

// The descriptors this process holds, by number and what they lead to.
std::set<std::string> OpenDescriptors()
{
    std::set<std::string> open;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        open.insert(entry.path().filename().string() + " -> " +
                    std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    return open;
}

struct ReadRun {
    bool ok;
    std::string bytes;
    std::string error;
};

// Reads the list at path through the faulty file operations, its n-th read
// failing (never for 0), each read taking chunk bytes at most.
ReadRun ReadWithFault(const std::string &path, int n, size_t chunk)
{
    std::string error;
    std::unique_ptr<hostside::InputFile> file =
        hostside::OpenInputFile(path, hosttest::FaultyFileOps(), &error);
    EXPECT_NE(file, nullptr) << error;
    if (file == nullptr)
        return {false, "", error};
    hosttest::ResetFaults();
    hosttest::Faults().readFailsAt = n;
    hosttest::Faults().readChunk = chunk;
    ReadRun run;
    run.ok = listinstall::ReadList(*file, path, &run.bytes, &run.error);
    return run;
}

// Lists of each shape the mend takes apart: a UTF-8 mark, UTF-16 with a
// character beyond 16 bits, and line ends of a CR alone.
const struct {
    const char *name;
    std::string bytes;
} kLists[] = {
    {"Utf8Mark", "\xEF\xBB\xBF"
                 "76561198000000001 # cheater\n76561198000000001\n"},
    {"Utf16", "\xFF\xFE"
              "7\0"
              "6\0 \0#\0 \0\x3D\xD8\x00\xDE\r\0\n\0"
              "7\0"
              "6\0\r\0\n\0"s},
    {"CrAlone", "# x\r76561198000000002 ; c\r76561198000000002\r"},
};

TEST(ReadListFaults, EveryFailedReadStopsTheRead)
{
    for (const auto &list : kLists) {
        SCOPED_TRACE(list.name);
        hosttest::ScratchDir dir;
        const std::string path = dir.Write("guidblocklist.txt", list.bytes);
        const std::set<std::string> descriptors = OpenDescriptors();
        ASSERT_FALSE(descriptors.empty()) << "standard input, output and error at least";
        const ReadRun clean = ReadWithFault(path, 0, 1);
        ASSERT_TRUE(clean.ok) << clean.error;
        ASSERT_EQ(clean.bytes, list.bytes);
        const int reads = hosttest::Faults().reads;
        ASSERT_GT(reads, static_cast<int>(list.bytes.size())) << "a read for each byte";

        for (int n = 1; n <= reads + 1; n++) {
            SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
            const ReadRun run = ReadWithFault(path, n, 1);
            EXPECT_EQ(OpenDescriptors(), descriptors);
            EXPECT_EQ(run.ok, n > reads) << run.error;
            if (run.ok)
                EXPECT_EQ(run.bytes, list.bytes);
            else
                EXPECT_EQ(run.error, "cannot read '" + path + "': Input/output error");
        }
    }
}

// The cap is exact: a list of 16 MiB is read whole, one byte more is refused
// with the reason, and so is the check of it.
TEST(ReadListFaults, ListAboveTheCapIsRefused)
{
    hosttest::ScratchDir dir;
    const std::string path = dir.Write("guidblocklist.txt", "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(listcheck::kMaxListBytes)), 0);
    std::string bytes;
    std::string error;
    ASSERT_TRUE(listtest::ReadListFile(path, &bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), listcheck::kMaxListBytes);
    EXPECT_EQ(bytes.capacity(), listcheck::kMaxListBytes) << "no more memory than the list takes";

    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(listcheck::kMaxListBytes + 1)), 0);
    EXPECT_FALSE(listtest::ReadListFile(path, &bytes, &error));
    EXPECT_EQ(error, "cannot check '" + path +
                         "': it holds more than 16 MiB, the most the checker reads; no list the "
                         "plugin can use is that large, as it stores at most 1024 entries");
    listcheck::ListSummary summary;
    std::string checkError;
    EXPECT_FALSE(listtest::CheckListFile(path, nullptr, &summary, &checkError));
    EXPECT_EQ(checkError, error);
}

} // namespace
