// Mending a list whose second read fails, or whose mended copy cannot be
// written: at every read and every write in turn, the mend stops with the
// reason; after a failed write nothing more is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>

#include "host_test_support.h"
#include "list_fix.h"

namespace
{

using namespace std::string_literals;

// Line numbers and counts of lines stay exact past 2^31 lines, on the 32-bit
// servers the checker runs on too.
static_assert(std::is_same_v<decltype(listcheck::LineVerdict::number), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::Finding::line), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::StoredEntry::line), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::ListSummary::lines), uint64_t>);
static_assert(std::is_same_v<decltype(listcheck::ListSummary::unread), uint64_t>);
static_assert(std::is_same_v<decltype(listcheck::ListSummary::firstUnread), int64_t>);
static_assert(std::is_same_v<decltype(listcheck::Mend::line), int64_t>);

// The descriptors this process holds, by number and what they lead to (the
// one that reads the folder among them, the same each time).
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

class NullSink : public listcheck::ByteSink
{
  public:
    bool Write(const char * /*data*/, size_t /*size*/) override { return true; }
};

// Keeps what is written, and fails the failAt-th write (counted from 1).
class KeptSink : public listcheck::ByteSink
{
  public:
    explicit KeptSink(int failAt = 0) : failAt_(failAt) {}

    bool Write(const char *data, size_t size) override
    {
        writes++;
        if (writes == failAt_)
            return false;
        writtenAfterFailure = writtenAfterFailure || (failAt_ != 0 && writes > failAt_);
        bytes.append(data, size);
        return true;
    }

    std::string bytes;
    int writes = 0;
    bool writtenAfterFailure = false;

  private:
    int failAt_;
};

struct MendRun {
    bool ok;
    std::string error;
    std::string out;
};

// Mends the list at path; its reads go through the faulty file operations,
// planned by the caller after the check.
MendRun Mend(const std::string &path, KeptSink *sink, int readFailsAt, size_t readChunk)
{
    listcheck::ListSummary checked;
    std::string error;
    EXPECT_TRUE(listcheck::CheckListFile(path, nullptr, &checked, &error)) << error;
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(path, hosttest::FaultyFileOps(), &error);
    EXPECT_NE(file, nullptr) << error;
    if (file == nullptr)
        return {false, error, ""};
    hosttest::ResetFaults();
    hosttest::Faults().readFailsAt = readFailsAt;
    hosttest::Faults().readChunk = readChunk;
    MendRun run;
    run.ok = listcheck::FixList(
        *file, checked, sink, [](const listcheck::Mend &) {}, &error);
    run.error = run.ok ? "" : error;
    run.out = sink->bytes;
    return run;
}

// Checks the list at path, its n-th read failing; true when the check says
// so.
bool CheckFails(const std::string &path, int n)
{
    std::string error;
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(path, hosttest::FaultyFileOps(), &error);
    if (file == nullptr)
        return false;
    hosttest::ResetFaults();
    hosttest::Faults().readFailsAt = n;
    hosttest::Faults().readChunk = 1;
    listcheck::ListSummary summary;
    if (listcheck::CheckList(*file, path, nullptr, &summary, &error))
        return false;
    return error.rfind("cannot read '" + path + "' after line ", 0) == 0;
}

bool StartsWith(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

struct FaultList {
    const char *name;
    std::string bytes;
};

// Lists whose mend takes each way through the reading: a UTF-8 mark, UTF-16
// with a character beyond 16 bits, and line ends of a CR alone; each with a
// comment to move and a repeat.
const FaultList kReadLists[] = {
    {"Utf8Mark", "\xEF\xBB\xBF"
                 "76561198000000001 # cheater\n76561198000000001\n"},
    {"Utf16", "\xFF\xFE"
              "7\0"
              "6\0 \0#\0 \0\x3D\xD8\x00\xDE\r\0\n\0"
              "7\0"
              "6\0\r\0\n\0"s},
    {"CrAlone", "# x\r76561198000000002 ; c\r76561198000000002\r"},
};

TEST(FixFaults, EveryFailedReadStopsTheMend)
{
    for (const FaultList &list : kReadLists) {
        SCOPED_TRACE(list.name);
        hosttest::ScratchDir dir;
        const std::string path = dir.Write("guidblocklist.txt", list.bytes);
        const std::set<std::string> descriptors = OpenDescriptors();
        ASSERT_FALSE(descriptors.empty()) << "standard input, output and error at least";
        KeptSink cleanSink;
        const MendRun clean = Mend(path, &cleanSink, 0, 1);
        ASSERT_TRUE(clean.ok) << clean.error;
        const int reads = hosttest::Faults().reads;
        ASSERT_GT(reads, static_cast<int>(list.bytes.size())) << "a read for each byte";
        NullSink nowhere;
        std::string error;
        EXPECT_TRUE(listcheck::FixListFile(
            path, &nowhere, [](const listcheck::Mend &) {}, &error))
            << error;
        EXPECT_EQ(OpenDescriptors(), descriptors);

        for (int n = 1; n <= reads + 1; n++) {
            SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
            EXPECT_EQ(CheckFails(path, n), n <= reads);
            EXPECT_EQ(OpenDescriptors(), descriptors) << "after the check";
            KeptSink sink;
            const MendRun run = Mend(path, &sink, n, 1);
            EXPECT_EQ(OpenDescriptors(), descriptors) << "after the mend";
            if (n > reads) {
                EXPECT_TRUE(run.ok) << run.error;
                EXPECT_EQ(run.out, clean.out);
                continue;
            }
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.error, "cannot read the list again: Input/output error");
        }
    }
}

// A comment moved off its ID's line, and a line longer than what is copied in
// one piece.
TEST(FixFaults, EveryFailedWriteStopsTheMend)
{
    hosttest::ScratchDir dir;
    const std::string path =
        dir.Write("guidblocklist.txt", "76561198000000001 # cheater\n76561198000000001\n" +
                                           std::string(9000, 'x') + "\n76561198000000002\n");
    KeptSink cleanSink;
    const MendRun clean = Mend(path, &cleanSink, 0, SIZE_MAX);
    ASSERT_TRUE(clean.ok) << clean.error;
    ASSERT_EQ(clean.out, "# cheater\n76561198000000001\n# repeats line 2: 76561198000000001\n" +
                             std::string(9000, 'x') + "\n76561198000000002\n");
    const int writes = cleanSink.writes;
    const std::set<std::string> descriptors = OpenDescriptors();

    for (int n = 1; n <= writes + 1; n++) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
        KeptSink sink(n);
        const MendRun run = Mend(path, &sink, 0, SIZE_MAX);
        EXPECT_EQ(OpenDescriptors(), descriptors);
        EXPECT_TRUE(StartsWith(clean.out, run.out)) << run.out;
        EXPECT_FALSE(sink.writtenAfterFailure);
        if (n > writes) {
            EXPECT_TRUE(run.ok) << run.error;
            EXPECT_EQ(run.out, clean.out);
            continue;
        }
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error, "cannot write the mended list");
    }
}

} // namespace
