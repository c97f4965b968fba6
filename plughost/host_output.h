// Lines the host prints of its own accord, tagged so that they stand apart
// from a plugin's console lines in the same output, what the plugin prints
// through the console services, and the --json transcript of both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "json_writer.h"

namespace plughost
{

constexpr char kHostTag[] = "plughost: ";

// Prints kHostTag, text and a newline to stream, and flushes it so that the
// host's lines and the plugin's keep their order when both go to one file.
// When the plugin's output on that file stopped inside a line, the host ends
// that line first, so that its line is never glued onto the plugin's.
void HostLine(std::FILE *stream, const std::string &text);

// What the plugin printed through the console service named, as it is,
// onto stream, flushed; in the transcript, a "console" event with the
// service.
void PluginText(std::FILE *stream, const char *service, const std::string &text);

// What the plugin wrote to its own standard output or standard error (name
// "stdout" or "stderr"), as the watch passes it on onto stream, flushed; in
// the transcript, a "console" event with the stream.
void RelayedText(std::FILE *stream, const char *name, const std::string &text);

// What a complaint of the host's is about.
enum class Finding {
    Problem, // the session's surroundings or input: a missing file, a bad query
    Conduct, // the plugin broke the interface's contract; --strict fails on it
    Fault    // what ends the session: a plugin refused, or one that wrecks the host
};

// Receives each complaint of the host's own, as one line without newline.
using HostReport = std::function<void(Finding finding, const std::string &line)>;

// What a complaint's event carries beside its text, where it is known: the
// fields a CI step reads in place of the line.
struct Details {
    const char *kind = nullptr; // what happened: "crash", "timeout", "overrun", ...
    std::string phase;          // the call, as PhaseName() names it
    uint64_t query = 0;         // in the ban hook, the query
    std::string signal;         // "SIGSEGV"
    std::string place;          // where it came: "buggy.so+0x138c"
    std::string caller;         // the plugin's call that led there, for a place outside it
    std::string address;        // the fault address: "0x0"
};

// A complaint: HostLine on stream, counted when it is about the plugin's
// conduct, and a "problem", "warning" (conduct) or "fault" event in the
// transcript, with details.  Made inside a call of the plugin's, a
// complaint about its conduct names the call (", in the ban hook, query
// 2"), and its event the phase and the query, unless details name them.
void Complain(std::FILE *stream, Finding finding, const std::string &text,
              const Details &details = {});

// How many complaints about the plugin's conduct were made so far.
unsigned long long ConductComplaints();

// Flushes stream, and remembers why when that or a write before it failed,
// for CloseOutput.
void Flush(std::FILE *stream);

// Flushes and closes stream; false, with the reason, when anything written
// to it since the start was lost.
bool CloseOutput(std::FILE *stream, std::string *error);

// ---- The --json transcript ----------------------------------------------------

// From now on every event goes to events, one JSON object a line, flushed
// as each ends.  Without it, no event is written.
void StartTranscript(std::FILE *events);

// Moves standard output's file to a descriptor of the transcript's own and
// points descriptor 1, and so stdout, at standard error's file, so that
// nothing but the host's events ever reaches the transcript: not a line of
// the host's, and not what a plugin writes to descriptor 1 itself.  False
// with the reason when a descriptor cannot be had.
bool StartTranscriptOnStandardOutput(std::string *error);

// The stream events go to, or nullptr when there is no transcript.
std::FILE *TranscriptStream();

// One event of the transcript: {"event":KIND, ...members}, written as it
// is built and ended with its newline when the object goes.  Does nothing
// without a transcript.
class Event
{
  public:
    explicit Event(const char *kind);
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    Event &Text(const char *key, const std::string &value);
    Event &Number(const char *key, int64_t value);
    Event &Unsigned(const char *key, uint64_t value);
    // A 64-bit ID, as a decimal string: JSON readers keep numbers in doubles.
    Event &Id(const char *key, uint64_t value);
    Event &Flag(const char *key, bool value);

  private:
    hostside::JsonWriter *json_;
};

} // namespace plughost
