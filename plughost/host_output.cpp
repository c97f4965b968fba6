// Lines the host prints of its own accord, and the transcript.
#include "host_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "watch_channel.h"

namespace plughost
{
namespace
{

// The first stream whose flush failed, and errno then; a stream's error flag
// stays set, but errno is gone by the time anyone asks.
std::FILE *failedStream = nullptr;
int failure = 0;

unsigned long long conductComplaints = 0;

// The stream the plugin's own output last left inside a line, if any.
std::FILE *midLine = nullptr;

std::FILE *transcript = nullptr;
std::unique_ptr<hostside::JsonWriter> transcriptJson;

// True when two streams write to the same open file, as standard output and
// standard error do on a terminal or with 2>&1.
bool SameFile(std::FILE *a, std::FILE *b)
{
    struct stat sa;
    struct stat sb;
    return a == b || (fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 &&
                      sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

} // namespace

void HostLine(std::FILE *stream, const std::string &text)
{
    // One write, so that on an unbuffered stream the line goes out whole.
    std::string line = kHostTag + text + "\n";
    if (midLine != nullptr && SameFile(midLine, stream)) {
        line.insert(0, "\n");
        midLine = nullptr;
        TellMidLine(false);
    }
    InHost host;
    std::fwrite(line.data(), 1, line.size(), stream);
    Flush(stream);
}

void NoteMidLine(std::FILE *stream)
{
    midLine = stream;
}

void PluginText(std::FILE *stream, const char *service, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    Flush(stream);
    if (!text.empty()) {
        midLine = text.back() != '\n' ? stream : nullptr;
        TellMidLine(midLine != nullptr);
    }
    Event("console").Text("service", service).Text("text", text);
}

void Complain(std::FILE *stream, Finding finding, const std::string &text)
{
    HostLine(stream, text);
    if (finding == Finding::Conduct)
        conductComplaints++;
    const char *kind = finding == Finding::Conduct ? "warning"
                       : finding == Finding::Fault ? "fault"
                                                   : "problem";
    Event(kind).Text("text", text);
}

unsigned long long ConductComplaints()
{
    return conductComplaints;
}

void Flush(std::FILE *stream)
{
    // An unbuffered stream fails in the write itself, and its flush succeeds.
    if ((std::fflush(stream) == 0 && std::ferror(stream) == 0) || failedStream != nullptr)
        return;
    failedStream = stream;
    failure = errno;
}

bool CloseOutput(std::FILE *stream, std::string *error)
{
    Flush(stream);
    bool lost = std::ferror(stream) != 0;
    int why = failedStream == stream && failure != 0 ? failure : EIO;
    if (std::fclose(stream) != 0 && !lost) {
        lost = true;
        why = errno;
    }
    if (lost)
        *error = std::strerror(why);
    return !lost;
}

void StartTranscript(std::FILE *events)
{
    transcript = events;
    transcriptJson = std::make_unique<hostside::JsonWriter>(events);
}

bool StartTranscriptOnStandardOutput(std::string *error)
{
    std::fflush(stdout);
    int events = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    std::FILE *stream = events >= 0 ? fdopen(events, "w") : nullptr;
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        *error = std::string("cannot start the transcript: ") + std::strerror(errno);
        if (stream != nullptr)
            std::fclose(stream);
        else if (events >= 0)
            close(events);
        return false;
    }
    StartTranscript(stream);
    return true;
}

std::FILE *TranscriptStream()
{
    return transcript;
}

Event::Event(const char *kind) : json_(transcriptJson.get())
{
    if (json_ == nullptr)
        return;
    json_->BeginObject();
    json_->Key("event");
    json_->String(kind);
}

Event::~Event()
{
    if (json_ == nullptr)
        return;
    json_->EndObject();
    std::fputc('\n', transcript);
    Flush(transcript);
}

Event &Event::Text(const char *key, const std::string &value)
{
    if (json_ != nullptr) {
        json_->Key(key);
        json_->String(value);
    }
    return *this;
}

Event &Event::Number(const char *key, int64_t value)
{
    if (json_ != nullptr) {
        json_->Key(key);
        json_->Number(value);
    }
    return *this;
}

Event &Event::Unsigned(const char *key, uint64_t value)
{
    if (json_ != nullptr) {
        json_->Key(key);
        json_->Number(value);
    }
    return *this;
}

Event &Event::Id(const char *key, uint64_t value)
{
    return Text(key, std::to_string(value));
}

Event &Event::Flag(const char *key, bool value)
{
    if (json_ != nullptr) {
        json_->Key(key);
        json_->Bool(value);
    }
    return *this;
}

} // namespace plughost
