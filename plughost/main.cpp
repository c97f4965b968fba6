// plughost: runs a plugin of the game server's plugin interface without the
// game server.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "file_service.h"
#include "host_output.h"
#include "line_reader.h"
#include "plugin_watch.h"
#include "services.h"
#include "session.h"
#include "std_fds.h"
#include "version.h"

namespace
{

// For the parent's side only. In the session's process descriptor 2 may already lead into the
// plugin's pipe, so RunSession reports through err instead.
void Complain(const std::string &line)
{
    plughost::HostLine(stderr, line);
}

// The session, in the watched child: the plugin's file system and services
// are set up there, and the host's standard output, out, is closed there,
// where it was written.
int RunSession(const plughost::Options &options, std::FILE *out, std::FILE *err)
{
    plughost::FileService files(options.root, hostside::SystemFileOps(),
                                [err](plughost::Finding finding, const std::string &line) {
                                    plughost::Complain(err, finding, line);
                                });
    plughost::InstallServices({out, err, &files});
    int status = plughost::RunPlugin(options, &files, {stdin, out, err});
    std::string error;
    // Output that could not be written outranks the plugin's own result: kExitOutput replaces the
    // status RunPlugin gave.
    if (!plughost::CloseOutput(out, &error)) {
        plughost::HostLine(err, "cannot write to standard output: " + error);
        return plughost::kExitOutput;
    }
    return status;
}

plughost::WatchEnd RunInRoot(const plughost::Options &options)
{
    std::string error;
    if (!plughost::CheckRoot(options.root, &error)) {
        Complain(error);
        return {plughost::kExitUsage, 0, {}};
    }
    // Started here, so that the watch's own lines about the child's end are
    // events of the same transcript.
    if (options.json && !plughost::StartTranscriptOnStandardOutput(&error)) {
        Complain(error);
        return {plughost::kExitOutput, 0, {}};
    }
    // The lambda runs in the forked child, with the streams OutputRelay::StartInSession chose. Its
    // return value reaches the parent as the number of the Done note, and nothing else it changes
    // in memory here comes back.
    return plughost::RunWatched(options, stderr, [&](std::FILE *out, std::FILE *err) {
        return RunSession(options, out, err);
    });
}

plughost::WatchEnd Run(int argc, char **argv)
{
    plughost::Options options;
    std::string error;
    if (!plughost::ParseCommandLine(argc, argv, &options, &error)) {
        Complain(error + " (try --help)");
        return {plughost::kExitUsage, 0, {}};
    }
    if (options.help) {
        std::fputs(plughost::UsageText(), stdout);
        return {plughost::kExitOk, 0, {}};
    }
    if (options.version) {
        std::fputs(release::VersionText("plughost").c_str(), stdout);
        return {plughost::kExitOk, 0, {}};
    }
    // May not return: when a sanitizer's runtime has to be preloaded, it executes plughost again
    // with the same argv, and parsing starts over. So it comes before the root is checked or a
    // transcript started. An empty string means carry on.
    std::string refusal = plughost::PreloadSanitizerRuntime(options.pluginPath, argv);
    if (!refusal.empty()) {
        Complain(refusal);
        return {plughost::kExitPlugin, 0, {}};
    }
    return RunInRoot(options);
}

// Tells either the signal or the status, never both: with signal 15 the event names SIGTERM and
// has no status.
void ShowEnd(const plughost::WatchEnd &end)
{
    plughost::Event event("end");
    if (end.signal != 0)
        event.Text("signal", plughost::SignalName(end.signal));
    else
        event.Number("status", end.status);
    event.Unsigned("asExpected", end.tally.asExpected)
        .Unsigned("notAsExpected", end.tally.notAsExpected)
        .Unsigned("unanswered", end.tally.unanswered);
    // A negative count leaves the field out; zero is still shown.
    if (end.tally.notAsked >= 0)
        event.Number("notAsked", end.tally.notAsked);
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before anything opens a descriptor, since the system hands out the lowest free number
    // and a pipe could otherwise land on 0, 1 or 2.
    hostside::HoldClosedStandardDescriptors();
    plughost::WatchEnd end = Run(argc, argv);
    ShowEnd(end);
    std::FILE *transcript = plughost::TranscriptStream();
    std::string error;
    if (!plughost::CloseOutput(transcript != nullptr ? transcript : stdout, &error)) {
        Complain("cannot write to standard output: " + error);
        end.status = plughost::kExitOutput;
    }
    // Last, because it does not return and ends without flushing stdio; a signal also outranks the
    // status set above.
    if (end.signal != 0)
        plughost::EndBySignal(end.signal);
    return end.status;
}
