// Line reading as plugins receive it: what each read delivers, what it
// returns, and that it writes nothing past the line's NUL.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "case_rows.h"
#include "host_test_support.h"
#include "line_reader.h"

namespace
{

// A failing row of a table prints as its name.
using caserows::operator<<;

using hostside::InputFile;
using hostside::ReadLine;
using hosttest::Faults;

// One expected ReadLine call. result counts the whole line with its LF, even the part that found
// no room, so it may exceed bytes.size(): the 300-byte line gives 301 while 255 bytes arrive.
struct Read {
    int32_t result;
    std::string bytes; // what precedes the NUL ReadLine puts
};

// A file's content and the successive reads of it. Each list in LineCases ends with a result of 0,
// so a case also shows that the end of the file was reached and no line was split in two.
struct LineCase {
    const char *name;
    std::string content;
    int32_t size;
    std::vector<Read> reads;
};

// The parentheses matter: braces would choose the initializer-list constructor and take 300 as a
// character.
const std::string k300(300, 'a');

std::vector<LineCase> LineCases()
{
    using namespace std::string_literals;
    // Of size bytes one goes to the NUL. At size 8, "abcdefg\n" returns 8 but delivers seven
    // letters, and the next read starts at "x", not at the LF left over. At size 1 no text fits,
    // so the result alone tells a line (4, then 2) from the end (0). The s suffix keeps the bytes
    // after an embedded NUL, where a plain literal would end.
    return {
        {"LineWithLf", "abc\n", 8, {{4, "abc\n"}, {0, ""}}},
        {"CrLfKept", "ab\r\n", 8, {{4, "ab\r\n"}, {0, ""}}},
        {"LoneCrIsNoTerminator", "a\rb\n", 8, {{4, "a\rb\n"}, {0, ""}}},
        {"LastLineWithoutLf", "a\nbc", 8, {{2, "a\n"}, {2, "bc"}, {0, ""}}},
        {"EmptyLines", "\n\n", 8, {{1, "\n"}, {1, "\n"}, {0, ""}}},
        {"EmptyFileStaysAtEnd", "", 8, {{0, ""}, {0, ""}}},
        {"ExactFit", "abcdef\n", 8, {{7, "abcdef\n"}, {0, ""}}},
        {"LfThatDoesNotFitIsSkipped", "abcdefg\nx\n", 8, {{8, "abcdefg"}, {2, "x\n"}, {0, ""}}},
        {"LongLineIsOneRead",
         k300 + "\nnext\n",
         256,
         {{301, std::string(255, 'a')}, {5, "next\n"}, {0, ""}}},
        {"LongLastLineWithoutLf", "0123456789abcdefghij", 8, {{20, "0123456"}, {0, ""}}},
        {"NulBytesPassedRaw", "a\0b\n"s, 8, {{4, "a\0b\n"s}, {0, ""}}},
        {"SizeOneDeliversEmptyLines", "abc\nd\n", 1, {{4, ""}, {2, ""}, {0, ""}}},
    };
}

// Each case also runs with reads of 1 and 3 bytes, so that lines straddle
// the refills of the reader's buffer.
class LineReading : public ::testing::TestWithParam<std::tuple<LineCase, size_t>>
{
  protected:
    // The fault settings and counters are shared by the whole program, so what one test planned
    // would otherwise reach the next.
    void SetUp() override { hosttest::ResetFaults(); }
    hosttest::ScratchDir dir;
};

TEST_P(LineReading, DeliversEachLineAsOneRead)
{
    const LineCase &c = std::get<0>(GetParam());
    Faults().readChunk = std::get<1>(GetParam());
    std::string error;
    auto file =
        hostside::OpenInputFile(dir.Write("f.txt", c.content), hosttest::FaultyFileOps(), &error);
    ASSERT_NE(file, nullptr) << error;

    // Bytes beyond the size ReadLine is told of; a write past that size changes one of their '#'
    // marks.
    const size_t guard = 8;
    for (size_t i = 0; i < c.reads.size(); i++) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        // A fresh buffer for each read, so text left by the previous line cannot pass for this
        // one's.
        std::vector<char> buffer(static_cast<size_t>(c.size) + guard, '#');
        EXPECT_EQ(ReadLine(*file, buffer.data(), c.size), c.reads[i].result);
        const std::string &bytes = c.reads[i].bytes;
        // The whole buffer as it must look. For "abc\n" at size 8 that is 16 bytes: four of text,
        // one NUL and eleven '#'.
        std::vector<char> expected(bytes.begin(), bytes.end());
        expected.push_back('\0');
        expected.resize(buffer.size(), '#'); // untouched after the NUL
        EXPECT_EQ(buffer, expected);
    }
}

// Twelve contents times three read sizes make 36 tests; SIZE_MAX sets no practical limit on a
// read.
INSTANTIATE_TEST_SUITE_P(Lines, LineReading,
                         ::testing::Combine(::testing::ValuesIn(LineCases()),
                                            ::testing::Values(SIZE_MAX, 1, 3)),
                         [](const auto &param) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so the read size is spelled out: "CrLfKept_Reads3".
                             size_t chunk = std::get<1>(param.param);
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    (chunk == SIZE_MAX ? "WholeReads"
                                                       : "Reads" + std::to_string(chunk));
                         });

// ---- Failures ----------------------------------------------------------------

class LineReadFailure : public ::testing::Test
{
  protected:
    void SetUp() override { hosttest::ResetFaults(); }

    // Plan the faults before calling this. It checks with EXPECT because ASSERT needs a function
    // returning void; after a failed open the caller gets null.
    std::unique_ptr<InputFile> Open(const std::string &content)
    {
        std::string error;
        auto file =
            hostside::OpenInputFile(dir.Write("f.txt", content), hosttest::FaultyFileOps(), &error);
        EXPECT_NE(file, nullptr) << error;
        return file;
    }

    hosttest::ScratchDir dir;
    char buffer[16];
};

TEST_F(LineReadFailure, IsMinusOneWithAnEmptyTextAndFinal)
{
    // The first read brings "a\n" and the second fails. The third ReadLine repeats -1 from the
    // remembered failure, which is why the count stays at 2.
    Faults().readChunk = 2;
    Faults().readFailsAt = 2;
    auto file = Open("a\nb\nc\n");
    ASSERT_EQ(ReadLine(*file, buffer, sizeof buffer), 2);
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(file->Error(), EIO);
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), -1);
    EXPECT_EQ(Faults().reads, 2) << "a failed file is not read again";
}

TEST_F(LineReadFailure, FailureWithoutAnErrnoIsAnInputOutputError)
{
    // A read can fail and leave errno at 0, which names no error; Error() must still give a code.
    Faults().readFailsAt = 1;
    Faults().readErrno = 0;
    auto file = Open("abc\n");
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), -1);
    EXPECT_EQ(file->Error(), EIO);
}

TEST_F(LineReadFailure, MidLineDeliversNoPartOfTheLine)
{
    // The reads bring 'a' and 'b', then fail; the two bytes already gathered must not show up as a
    // short line.
    Faults().readChunk = 1;
    Faults().readFailsAt = 3;
    auto file = Open("abc\n");
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
}

// A failed read past a short one must not hand out the buffer's byte after
// the short read's end: here the LF the first read left there, which would
// end "ab" as a whole line.
TEST_F(LineReadFailure, FailureAfterAShortReadAddsNoStaleByte)
{
    // Read 1 brings 'x', LF and 'a'; read 2 brings just 'b', so index 1 still holds the old LF
    // when read 3 fails.
    Faults().readChunk = 3;
    Faults().readFailsAt = 3;
    auto file = Open("x\nab");
    ASSERT_EQ(ReadLine(*file, buffer, sizeof buffer), 2);
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Faults().reads, 3);
}

TEST_F(LineReadFailure, InterruptedReadIsRetried)
{
    // Read 1 is interrupted and ReadLine tries again by itself, so the caller sees an ordinary
    // line.
    Faults().readFailsAt = 1;
    Faults().readErrno = EINTR;
    auto file = Open("abc\n");
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "abc\n");
}

TEST_F(LineReadFailure, BufferWithoutRoomForTheNulReadsNothing)
{
    // Unlike a failed read, a refused call leaves the file usable: the last call still gets the
    // first line whole. The count of 0 also shows that opening reads nothing.
    auto file = Open("abc\n");
    EXPECT_EQ(ReadLine(*file, buffer, 0), -1);
    EXPECT_EQ(ReadLine(*file, nullptr, 16), -1);
    EXPECT_EQ(Faults().reads, 0);
    EXPECT_EQ(ReadLine(*file, buffer, sizeof buffer), 4);
}

TEST_F(LineReadFailure, FileIsClosedOnceWhenDone)
{
    // Destroying the InputFile is what closes the descriptor.
    Open("abc\n").reset();
    EXPECT_EQ(Faults().closes, 1);
}

// ---- What is opened ------------------------------------------------------------

TEST(OpenInputFile, OpensOnlyRegularFiles)
{
    hosttest::ScratchDir dir;
    std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.Path() + "/missing.txt", "No such file or directory"},
        {dir.MakeDir("sub"), "Is a directory"},
        {fifo, "Not a regular file"}, // and no wait for a writer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(hostside::OpenInputFile(c.path, hostside::SystemFileOps(), &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

// A list on a file system with files past 2 GiB: a 32-bit open() or stat()
// would fail with EOVERFLOW before the first line.
TEST(OpenInputFile, OpensAndReadsAFilePast2GiB)
{
    hosttest::ScratchDir dir;
    std::string path = dir.Write("big.txt", "76561198000000001\n");
    // Extending a file with truncate leaves a hole, so the 3 GiB take up almost no disk. The LL
    // suffix is needed because 3 << 30 overflows a 32-bit int.
    ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0) << std::strerror(errno);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.st_size, 3LL << 30);
    std::string error;
    std::unique_ptr<hostside::InputFile> file =
        hostside::OpenInputFile(path, hostside::SystemFileOps(), &error);
    ASSERT_NE(file, nullptr) << error;
    char line[32];
    // 17 digits and the LF; the hole that follows is never part of this line.
    EXPECT_EQ(hostside::ReadLine(*file, line, sizeof line), 18);
    EXPECT_STREQ(line, "76561198000000001\n");
}

// A descriptor the open hands back that cannot be examined is refused and
// closed, like one that is not a regular file.
TEST(OpenInputFile, ReportsADescriptorThatCannotBeExamined)
{
    // Static so that the lambda can set it without a capture; a capturing lambda does not convert
    // to the function pointer FileOps holds.
    static int closedFd;
    const hostside::FileOps ops = {
        [](const char *) { return 1000; }, // never open in a test process
        [](int, void *, size_t) -> ssize_t { return 0; },
        [](int fd) {
            closedFd = fd;
            return 0;
        }};
    std::string error;
    EXPECT_EQ(hostside::OpenInputFile("f.txt", ops, &error), nullptr);
    EXPECT_EQ(error, "Bad file descriptor");
    EXPECT_EQ(closedFd, 1000);
}

TEST(OpenInputFile, ReportsAFailedOpen)
{
    // No fixture resets the faults here, so the test does it before planning its own.
    hosttest::ResetFaults();
    hosttest::ScratchDir dir;
    std::string path = dir.Write("f.txt", "abc\n");
    Faults().openFailsAt = 1;
    std::string error;
    EXPECT_EQ(hostside::OpenInputFile(path, hosttest::FaultyFileOps(), &error), nullptr);
    EXPECT_EQ(error, "Input/output error");
    EXPECT_NE(hostside::OpenInputFile(path, hosttest::FaultyFileOps(), &error), nullptr)
        << "only the planned open fails";
}

} // namespace
