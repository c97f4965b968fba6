// A session of the stand-in host with a loaded plugin.
#include "session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host_output.h"
#include "plugin_watch.h"
#include "query.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

// Fills the reason buffer before each query: a byte no plugin writes, so that
// any write, even of a lone NUL, shows as a refusal.
constexpr char kUnwritten = '\xff';

// Counts wide enough for a session that reads a stream for days.
struct Tally {
    // refused and allowed together count the finished calls of the ban hook; Ask numbers the next
    // call from their sum.
    unsigned long long refused = 0;
    unsigned long long allowed = 0;
    // Malformed queries, which never reach the plugin; a single one changes the exit status of the
    // session.
    unsigned long long notUnderstood = 0;
};

// A text field of the plugin's, which a faulty plugin may leave without NUL.
template <size_t N> std::string FieldText(const char (&field)[N])
{
    // strnlen stops at N, so a 64-byte fullName without a NUL gives 64 characters and nothing
    // beyond the field is read.
    return std::string(field, strnlen(field, N));
}

std::string VersionText(const version_t &version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// Shows the plugin's description; false, with the reason, when its handler
// major version is not this host's.
bool Describe(const hostside::LoadedPlugin &plugin, const SessionStreams &io)
{
    pluginInfo_t info;
    // Whatever the plugin leaves unset then reads as empty text or version 0.0. A plugin that sets
    // nothing has handler major version 0 and is refused below.
    std::memset(&info, 0, sizeof info);
    {
        // The marker lives only for the call, so that a failure in the host's own printing
        // afterwards is not put down to the plugin. The other calls into the plugin are enclosed
        // the same way.
        InsidePlugin inside(PluginPhase::InfoRequest);
        plugin.onInfoRequest(&info);
    }
    HostLine(io.out, "plugin " + hostside::Quoted(FieldText(info.fullName)) + " version " +
                         VersionText(info.pluginVersion) + ", for plugin handler version " +
                         VersionText(info.handlerVersion));
    HostLine(io.out, "description: " + hostside::Quoted(FieldText(info.shortDescription)));
    // Only the major number decides: with a host at 4, a plugin for 4.1 is accepted and one for
    // 3.0 is refused.
    if (info.handlerVersion.major == PLUGIN_HANDLER_VERSION_MAJOR)
        return true;
    HostLine(io.err, "refusing the plugin: it was built for plugin handler version " +
                         std::to_string(info.handlerVersion.major) + ", this host's is " +
                         std::to_string(PLUGIN_HANDLER_VERSION_MAJOR));
    return false;
}

// Runs the plugin's OnInit, where only 0 means success; with any other result no query is put to
// the plugin.
bool Start(const hostside::LoadedPlugin &plugin, const SessionStreams &io)
{
    int32_t result;
    {
        InsidePlugin inside(PluginPhase::Init);
        result = plugin.onInit();
    }
    if (result == 0)
        return true;
    HostLine(io.err, "OnInit returned " + std::to_string(result) + ": the plugin did not start");
    return false;
}

baninfo_t MakeBanInfo(const Query &query)
{
    baninfo_t info;
    // Clears the fields a query says nothing about, such as the address and the admin's name, and
    // provides the NUL after playername, since string::copy writes none.
    std::memset(&info, 0, sizeof info);
    query.name.copy(info.playername, sizeof info.playername - 1);
    info.playerid = query.playerId;
    info.steamid = query.steamId;
    return info;
}

// Reads the verdict out of the reason buffer alone, as the hook returns nothing. The buffer must
// have been filled with kUnwritten before the call.
void ShowVerdict(const std::vector<char> &reason, const SessionStreams &io, Tally *tally)
{
    // The whole buffer is compared, not just its first byte, so a write anywhere in it counts. A
    // lone NUL at the start is a refusal with an empty reason.
    if (reason == std::vector<char>(reason.size(), kUnwritten)) {
        HostLine(io.out, "allowed");
        tally->allowed++;
        return;
    }
    size_t length = strnlen(reason.data(), reason.size());
    HostLine(io.out, "refused: " + hostside::Quoted(std::string(reason.data(), length)));
    // No NUL was found within the buffer, so the reason shown is the whole buffer, including any
    // fill bytes the plugin did not overwrite.
    if (length == reason.size())
        HostLine(io.err, "the plugin left no NUL in the " + std::to_string(reason.size()) +
                             "-byte reason buffer");
    tally->refused++;
}

// Puts one parsed query to the plugin and counts the outcome. reasonSize must not be negative: the
// cast to size_t would turn it into a huge buffer size.
void Ask(const hostside::LoadedPlugin &plugin, const Query &query, int32_t reasonSize,
         const SessionStreams &io, Tally *tally)
{
    // Printed before the call, so that the query already stands in the output if the plugin prints
    // something or dies while answering it.
    HostLine(io.out, "ban query: player " + hostside::Quoted(query.name) + ", player ID " +
                         std::to_string(query.playerId) + ", Steam ID " +
                         std::to_string(query.steamId));
    baninfo_t info = MakeBanInfo(query);
    // A new buffer for each query, so that the reason of one refusal cannot show up as the answer
    // to the next query.
    std::vector<char> reason(static_cast<size_t>(reasonSize), kUnwritten);
    {
        // After 2 refused and 3 allowed this is query 6. Comments, blank lines and malformed
        // queries do not count, so the number can differ from the input line's.
        InsidePlugin inside(PluginPhase::BanHook, tally->refused + tally->allowed + 1);
        plugin.onPlayerGetBanStatus(&info, reason.data(), reasonSize);
    }
    ShowVerdict(reason, io, tally);
}

// Answers one query text; where names it in a complaint ("line 3").
void Answer(const hostside::LoadedPlugin &plugin, const std::string &text, const std::string &where,
            int32_t reasonSize, const SessionStreams &io, Tally *tally)
{
    Query query;
    std::string error;
    switch (ParseQuery(text, &query, &error)) {
    case QueryLine::Skip:
        return;
    case QueryLine::Error:
        // A malformed query is reported and counted, and the session goes on with the next one.
        HostLine(io.err, where + ": " + error);
        tally->notUnderstood++;
        return;
    case QueryLine::Query:
        Ask(plugin, query, reasonSize, io, tally);
        return;
    }
}

// Answers the queries of io.in; false when it could not be read to the end.
bool AnswerInput(const hostside::LoadedPlugin &plugin, int32_t reasonSize, const SessionStreams &io,
                 Tally *tally)
{
    // The hint appears only when someone is typing at a terminal, and on io.err, so that it stays
    // out of the results.
    if (isatty(fileno(io.in)))
        HostLine(io.err, "reading ban queries, one \"PLAYERID STEAMID NAME\" a line; "
                         "end them with Ctrl-D");
    std::string line;
    // Room for the longest line ReadQueryLine keeps, so that line need not grow while the input is
    // read.
    line.reserve(kMaxQueryBytes + 1);
    for (unsigned long long number = 1; !std::ferror(io.out) && ReadQueryLine(io.in, &line);
         number++)
        Answer(plugin, line, "line " + std::to_string(number), reasonSize, io, tally);
    // ReadQueryLine returns false both at the end of the input and on a read error; only the
    // stream's error flag tells them apart. A loop ended by lost output also returns true here, as
    // the input itself was not at fault.
    if (!std::ferror(io.in))
        return true;
    HostLine(io.err,
             std::string("cannot read the queries from standard input: ") + std::strerror(errno));
    return false;
}

// Prints for example "done: 2 refused, 5 allowed, 1 not understood"; the last part is left out
// when it would be 0.
void ShowTally(const Tally &tally, const SessionStreams &io)
{
    std::string text = "done: " + std::to_string(tally.refused) + " refused, " +
                       std::to_string(tally.allowed) + " allowed";
    if (tally.notUnderstood > 0)
        text += ", " + std::to_string(tally.notUnderstood) + " not understood";
    HostLine(io.out, text);
}

} // namespace

int RunSession(const Options &options, const hostside::LoadedPlugin &plugin,
               const SessionStreams &io)
{
    // The order matters: a plugin for another handler version is turned away before its OnInit can
    // run.
    if (!Describe(plugin, io) || !Start(plugin, io))
        return kExitPlugin;
    Tally tally;
    bool inputRead = true;
    // Standard input is read only when the command line has no queries; the loop below then has
    // nothing to do.
    if (options.queries.empty())
        inputRead = AnswerInput(plugin, options.reasonSize, io, &tally);
    for (size_t i = 0; i < options.queries.size() && !std::ferror(io.out); i++)
        Answer(plugin, options.queries[i], "query " + std::to_string(i + 1), options.reasonSize, io,
               &tally);
    ShowTally(tally, io);
    // Refusals are ordinary answers and leave the status at kExitOk; only unread input or a query
    // not understood changes it.
    return inputRead && tally.notUnderstood == 0 ? kExitOk : kExitQueryProblem;
}

} // namespace plughost

namespace plughost
{

int RunPlugin(const Options &options, FileService *files, const SessionStreams &io)
{
    hostside::LoadedPlugin plugin;
    std::string error;
    bool loaded;
    {
        // Loading already runs plugin code, its static constructors, so a crash there has to be
        // reported as the plugin's.
        InsidePlugin inside(PluginPhase::Loading);
        loaded = hostside::LoadPlugin(options.pluginPath, &plugin, &error);
    }
    if (!loaded) {
        HostLine(io.err, error);
        return kExitPlugin;
    }
    int status = RunSession(options, plugin, io);
    // Reached for a refused plugin as well, since RunSession returns its status instead of
    // exiting.
    files->CloseLeftOpen();
    // Declared in the function's own scope, so the mark stays until the return, after UnloadPlugin
    // is done.
    InsidePlugin inside(PluginPhase::Unloading); // its destructors run
    hostside::UnloadPlugin(&plugin);
    return status;
}

} // namespace plughost
