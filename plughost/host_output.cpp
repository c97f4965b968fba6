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

std::FILE *transcript = nullptr;
std::unique_ptr<hostside::JsonWriter> transcriptJson;

// The file stream writes to.
bool FileOf(std::FILE *stream, uint64_t *device, uint64_t *inode)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return false;
    *device = status.st_dev;
    *inode = status.st_ino;
    return true;
}

// True when the text last written stopped inside a line of stream's file,
// which is so from now on no longer.
bool TakeMidLine(std::FILE *stream)
{
    OutputState &state = Output();
    uint64_t device = 0;
    uint64_t inode = 0;
    if (state.midLine.load() == 0 || !FileOf(stream, &device, &inode) || device != state.device ||
        inode != state.inode)
        return false;
    state.midLine.store(0);
    return true;
}

// Notes where text, just written to stream, stopped.
void NoteEnd(std::FILE *stream, const std::string &text)
{
    if (text.empty())
        return;
    if (text.back() == '\n') {
        TakeMidLine(stream);
        return;
    }
    OutputState &state = Output();
    if (FileOf(stream, &state.device, &state.inode))
        state.midLine.store(1);
}

// Console text of the plugin's onto stream, flushed, and its "console" event,
// whose key says where it came from.
void ConsoleText(std::FILE *stream, const char *key, const char *from, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    Flush(stream);
    NoteEnd(stream, text);
    Event("console").Text(key, from).Text("text", text);
}

// The complaint's event: its text, then each detail that is known.
void ShowComplaint(const char *event, const std::string &text, const Details &details)
{
    Event shown(event);
    shown.Text("text", text);
    auto known = [&shown](const char *key, const std::string &value) {
        if (!value.empty())
            shown.Text(key, value);
    };
    known("kind", details.kind != nullptr ? details.kind : "");
    known("phase", details.phase);
    if (details.query != 0)
        shown.Unsigned("query", details.query);
    known("signal", details.signal);
    known("place", details.place);
    known("caller", details.caller);
    known("address", details.address);
}

} // namespace

void HostLine(std::FILE *stream, const std::string &text)
{
    InHost host;
    AwaitRelay();
    // One write, so that on an unbuffered stream the line goes out whole.
    std::string line = kHostTag + text + "\n";
    if (TakeMidLine(stream))
        line.insert(0, "\n");
    std::fwrite(line.data(), 1, line.size(), stream);
    Flush(stream);
}

void PluginText(std::FILE *stream, const char *service, const std::string &text)
{
    AwaitRelay();
    ConsoleText(stream, "service", service, text);
}

void RelayedText(std::FILE *stream, const char *name, const std::string &text)
{
    ConsoleText(stream, "stream", name, text);
}

void Complain(std::FILE *stream, Finding finding, const std::string &text, const Details &details)
{
    Details told = details;
    PluginPhase phase = PluginPhase::Outside;
    unsigned long long query = 0;
    std::string line = text;
    if (told.phase.empty() && CurrentCall(&phase, &query)) {
        told.phase = PhaseName(phase);
        told.query = phase == PluginPhase::BanHook ? query : 0;
        if (finding == Finding::Conduct)
            line += ", " + CallText(phase, query);
    }
    HostLine(stream, line);
    if (finding == Finding::Conduct)
        conductComplaints++;
    const char *kind = finding == Finding::Conduct ? "warning"
                       : finding == Finding::Fault ? "fault"
                                                   : "problem";
    ShowComplaint(kind, line, told);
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
    AwaitRelay();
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
