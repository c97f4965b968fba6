// A line longer than a read-line result can count, served by file operations
// that make it up as they go, so no disk holds its 2 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "line_reader.h"

namespace
{

// The file: kLineBytes bytes of 'a', an LF, then kNextLine.
constexpr uint64_t kLineBytes = uint64_t{INT32_MAX} + 1;
const std::string kNextLine = "next\n";

uint64_t served;

ssize_t ServeHugeLine(int /*fd*/, void *buffer, size_t size)
{
    char *out = static_cast<char *>(buffer);
    if (served < kLineBytes) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, kLineBytes - served));
        std::memset(out, 'a', n);
        served += n;
        return static_cast<ssize_t>(n);
    }
    const std::string tail = "\n" + kNextLine;
    size_t at = static_cast<size_t>(served - kLineBytes);
    size_t n = std::min(size, tail.size() - at);
    std::copy_n(tail.begin() + static_cast<long>(at), n, out);
    served += n;
    return static_cast<ssize_t>(n);
}

int NoOpen(const char * /*path*/)
{
    return -1;
}

int NoClose(int /*fd*/)
{
    return 0;
}

const hostside::FileOps hugeLineOps = {NoOpen, ServeHugeLine, NoClose};

TEST(HugeLine, ResultIsCappedAtInt32MaxAndTheNextLineFollows)
{
    served = 0;
    hostside::InputFile file(3, hugeLineOps);
    char buffer[256];

    EXPECT_EQ(hostside::ReadLine(file, buffer, sizeof buffer), INT32_MAX);
    EXPECT_EQ(std::string(buffer), std::string(255, 'a'));
    EXPECT_EQ(hostside::ReadLine(file, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "next\n");
    EXPECT_EQ(hostside::ReadLine(file, buffer, sizeof buffer), 0);
}

} // namespace
