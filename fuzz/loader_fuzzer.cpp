// The list-file loader, driven through OnInit: the input becomes what the
// host's open and reads answer, and the console must show exactly the lines
// the list file's rules predict.
//
// Input, read with FuzzedDataProvider: from the end, whether the file exists
// (one value in 16 says it does not), the handle, and what the host answers
// after the script (0 or -1); then, until the input is used up, one read
// result each: a kind byte from the end and the line's bytes from the front.
// The kind's low three bits pick the result (0: end of file, 1: -1, 2: -2,
// 3: a number from the input, else 1); its high bit repeats the read 2 to
// 1100 times, so that small inputs can fill the table.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>

#include "console_lines.h"
#include "fuzz_support.h"

namespace
{

using fakehost::Channel;
using fakehost::Host;
using fuzzsupport::Plugin;

const size_t kMaxSteps = 4000;
const size_t kMaxLineBytes = 300;

using consolelines::kError;
using consolelines::kLoading;
using consolelines::kNotFound;
using consolelines::kReady;

using Console = std::vector<std::pair<Channel, std::string>>;

int32_t ResultOf(uint8_t kind, FuzzedDataProvider *in)
{
    switch (kind & 7) {
    case 0:
        return 0;
    case 1:
        return -1;
    case 2:
        return -2;
    case 3:
        return in->ConsumeIntegral<int32_t>();
    default:
        return 1;
    }
}

void ScriptHost(FuzzedDataProvider *in)
{
    fakehost::State &host = Host();
    host.fileExists = in->ConsumeIntegralInRange<int>(0, 15) != 0;
    host.handleToGive = in->ConsumeIntegral<fileHandle_t>();
    host.resultAfterScript = in->ConsumeBool() ? -1 : 0;
    while (in->remaining_bytes() > 0 && host.script.size() < kMaxSteps) {
        const uint8_t kind = in->ConsumeIntegral<uint8_t>();
        fakehost::ReadStep step;
        step.result = ResultOf(kind, in);
        step.text = in->ConsumeRandomLengthString(kMaxLineBytes);
        size_t copies = (kind & 0x80) != 0 ? in->ConsumeIntegralInRange<size_t>(2, 1100) : 1;
        copies = std::min(copies, kMaxSteps - host.script.size());
        host.script.insert(host.script.end(), copies, step);
    }
}

Console Printed()
{
    Console lines;
    for (const fakehost::ConsoleLine &line : Host().console)
        lines.emplace_back(line.channel, line.text);
    return lines;
}

void CheckMissingFile()
{
    FUZZ_CHECK(Printed() == (Console{{Channel::Print, kNotFound}, {Channel::Print, kReady}}));
    FUZZ_CHECK(Host().reads.empty());
    FUZZ_CHECK(Host().closed.empty());
}

void CheckLoadedFile()
{
    const fakehost::State &host = Host();
    const fuzzsupport::ListOutcome expected =
        fuzzsupport::PredictList(host.script, host.resultAfterScript);

    Console lines{{Channel::Print, kLoading}};
    if (expected.readError)
        lines.emplace_back(Channel::Error, kError);
    lines.emplace_back(Channel::Print, consolelines::CountLine(expected.entries.size()));
    lines.emplace_back(Channel::Print, kReady);
    FUZZ_CHECK(Printed() == lines);

    FUZZ_CHECK(host.reads.size() == expected.reads);
    for (const fakehost::ReadCall &read : host.reads)
        FUZZ_CHECK(read.size == 256 && read.handle == host.handleToGive);
    FUZZ_CHECK(host.closed == std::vector<fileHandle_t>{host.handleToGive});

    if (!expected.entries.empty()) {
        FUZZ_CHECK(fuzzsupport::Refused(expected.entries.front()));
        FUZZ_CHECK(fuzzsupport::Refused(expected.entries.back()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fakehost::ResetHost();
    FuzzedDataProvider in(data, size);
    ScriptHost(&in);

    FUZZ_CHECK(Plugin().onInit() == 0);
    FUZZ_CHECK(Host().opened == std::vector<std::string>{"guidblocklist.txt"});
    if (!Host().fileExists || Host().handleToGive == 0)
        CheckMissingFile();
    else
        CheckLoadedFile();
    return 0;
}
