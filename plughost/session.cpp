// A session of the stand-in host with a loaded plugin.
#include "session.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_block.h"
#include "host_output.h"
#include "leftovers.h"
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
    unsigned long long refused = 0;
    unsigned long long allowed = 0;
    unsigned long long notUnderstood = 0;
    unsigned long long unexpected = 0;
};

// A text field of the plugin's, which a faulty plugin may leave without NUL.
template <size_t N> std::string FieldText(const char (&field)[N])
{
    // strnlen stops at N, so a 64-byte fullName without a NUL gives 64 characters and nothing
    // beyond the field is read.
    return std::string(field, strnlen(field, N));
}

template <size_t N> bool Unterminated(const char (&field)[N])
{
    return strnlen(field, N) == N;
}

std::string VersionText(const version_t &version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::string AnswerText(Answer answer)
{
    return answer == Answer::Refused ? "refused" : "allowed";
}

// The query's fields of the record, as the ban query line shows them.
std::string FieldsText(const Query &query)
{
    std::string text;
    for (const QueryField &field : query.fields)
        text += ", " + field.key + " " +
                (field.key == "adminname" ? hostside::Quoted(field.value) : field.value);
    if (query.expected != Answer::Any)
        text += ", expected " + AnswerText(query.expected);
    return text;
}

baninfo_t MakeBanInfo(const Query &query)
{
    baninfo_t info;
    std::memset(&info, 0, sizeof info);
    query.name.copy(info.playername, sizeof info.playername - 1);
    info.playerid = query.playerId;
    info.steamid = query.steamId;
    info.adr = query.adr;
    query.adminName.copy(info.adminname, sizeof info.adminname - 1);
    info.adminsteamid = query.adminSteamId;
    info.expire = query.expire;
    info.duration = query.duration;
    info.created = query.created;
    return info;
}

// One call of an entry point: a "call" event with its duration when it
// returns; query counts the ban hook's calls.
class Call
{
  public:
    explicit Call(const char *name, unsigned long long query = 0) : name_(name), query_(query)
    {
        clock_gettime(CLOCK_MONOTONIC, &start_);
    }
    ~Call()
    {
        timespec end;
        clock_gettime(CLOCK_MONOTONIC, &end);
        int64_t nanoseconds =
            (int64_t{end.tv_sec} - start_.tv_sec) * 1000000000 + (end.tv_nsec - start_.tv_nsec);
        Event event("call");
        event.Text("call", name_);
        if (query_ != 0)
            event.Unsigned("query", query_);
        event.Number("microseconds", nanoseconds / 1000);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

  private:
    const char *name_;
    unsigned long long query_;
    timespec start_;
};

// The "query" event: the query's number, where it came from, its IDs, name,
// fields as given and the answer it expects.
void ShowQueryEvent(unsigned long long number, const Query &query, const std::string &where)
{
    if (TranscriptStream() == nullptr)
        return;
    Event event("query");
    event.Unsigned("query", number)
        .Text("source", where)
        .Id("playerId", query.playerId)
        .Id("steamId", query.steamId)
        .Text("name", query.name);
    for (const QueryField &field : query.fields)
        event.Text(field.key.c_str(), field.value);
    if (query.expected != Answer::Any)
        event.Text("expected", AnswerText(query.expected));
}

// One session: the plugin's description, its start, and the queries, until
// the input ends or the plugin does something that ends the session.
class Session
{
  public:
    Session(const Options &options, const hostside::LoadedPlugin &plugin, const SessionStreams &io)
        : options_(options), plugin_(plugin), io_(io),
          reason_(static_cast<size_t>(options.reasonSize))
    {
    }

    int Run();

  private:
    bool Describe();
    bool Start();
    bool AnswerInput();
    void Take(const std::string &text, const std::string &where);
    void Ask(const Query &query, const std::string &where);
    Answer Verdict(const std::string &call);
    Details InCall(const char *kind, PluginPhase phase) const;
    void Warn(const std::string &text, const std::string &call, PluginPhase phase);
    bool CheckGuard(GuardedBlock *block, const std::string &buffer, const std::string &call,
                    PluginPhase phase);
    void ShowTally();

    const Options &options_;
    const hostside::LoadedPlugin &plugin_;
    const SessionStreams &io_;
    GuardedBlock record_{sizeof(baninfo_t)};
    GuardedBlock reason_;
    Tally tally_;
    unsigned long long asked_ = 0; // ban hook calls, as the crash lines count them
    bool ended_ = false;           // by the plugin, with kExitPlugin
};

// Shows the plugin's description; false, with the reason, when its handler
// major version is not this host's.
bool Session::Describe()
{
    GuardedBlock block(sizeof(pluginInfo_t));
    std::memset(block.Data(), 0, sizeof(pluginInfo_t));
    {
        Call call("OnInfoRequest");
        InsidePlugin inside(PluginPhase::InfoRequest);
        plugin_.onInfoRequest(static_cast<pluginInfo_t *>(block.Data()));
    }
    if (!CheckGuard(&block,
                    "plugin description record (" + std::to_string(block.Size()) + " bytes)",
                    "in OnInfoRequest", PluginPhase::InfoRequest))
        return false;
    pluginInfo_t info;
    std::memcpy(&info, block.Data(), sizeof info);
    HostLine(io_.out, "plugin " + hostside::Quoted(FieldText(info.fullName)) + " version " +
                          VersionText(info.pluginVersion) + ", for plugin handler version " +
                          VersionText(info.handlerVersion));
    HostLine(io_.out, "description: " + hostside::Quoted(FieldText(info.shortDescription)));
    Event("plugin")
        .Text("name", FieldText(info.fullName))
        .Text("version", VersionText(info.pluginVersion))
        .Text("handlerVersion", VersionText(info.handlerVersion))
        .Text("description", FieldText(info.shortDescription));
    if (Unterminated(info.fullName))
        Warn("the plugin left no NUL in the " + std::to_string(sizeof info.fullName) +
                 "-byte fullName of its description",
             "in OnInfoRequest", PluginPhase::InfoRequest);
    if (Unterminated(info.shortDescription))
        Warn("the plugin left no NUL in the " + std::to_string(sizeof info.shortDescription) +
                 "-byte shortDescription of its description",
             "in OnInfoRequest", PluginPhase::InfoRequest);
    if (info.handlerVersion.major == PLUGIN_HANDLER_VERSION_MAJOR)
        return true;
    Complain(io_.err, Finding::Fault,
             "refusing the plugin: it was built for plugin handler version " +
                 std::to_string(info.handlerVersion.major) + ", this host's is " +
                 std::to_string(PLUGIN_HANDLER_VERSION_MAJOR),
             InCall("refused", PluginPhase::InfoRequest));
    return false;
}

bool Session::Start()
{
    int32_t result;
    {
        Call call("OnInit");
        InsidePlugin inside(PluginPhase::Init);
        result = plugin_.onInit();
    }
    if (result == 0)
        return true;
    Complain(io_.err, Finding::Fault,
             "OnInit returned " + std::to_string(result) + ": the plugin did not start",
             InCall("init-failed", PluginPhase::Init));
    ended_ = true;
    return false;
}

// The details of a finding about the call phase just made.
Details Session::InCall(const char *kind, PluginPhase phase) const
{
    Details details;
    details.kind = kind;
    details.phase = PhaseName(phase);
    details.query = phase == PluginPhase::BanHook ? asked_ : 0;
    return details;
}

// Tells of something the plugin did against the interface's contract in the
// call just made, named by call ("in OnInfoRequest").
void Session::Warn(const std::string &text, const std::string &call, PluginPhase phase)
{
    Complain(io_.err, Finding::Conduct, text + " " + call, InCall("conduct", phase));
}

// False, after the line that says so, when the plugin wrote past block.
bool Session::CheckGuard(GuardedBlock *block, const std::string &buffer, const std::string &call,
                         PluginPhase phase)
{
    size_t past = block->WrittenPast();
    if (past == 0)
        return true;
    Complain(io_.err, Finding::Fault,
             "the plugin wrote " + std::string(past == kGuardBytes ? "at least " : "") +
                 std::to_string(past) + (past == 1 ? " byte" : " bytes") + " past the " + buffer +
                 " " + call,
             InCall("overrun", phase));
    ended_ = true;
    return false;
}

// What the plugin answered, shown; a reason without NUL is reported.
Answer Session::Verdict(const std::string &call)
{
    const char *reason = static_cast<const char *>(reason_.Data());
    size_t size = reason_.Size();
    if (std::all_of(reason, reason + size, [](char c) { return c == kUnwritten; })) {
        HostLine(io_.out, "allowed");
        Event("answer").Unsigned("query", asked_).Text("answer", "allowed");
        tally_.allowed++;
        return Answer::Allowed;
    }
    size_t length = strnlen(reason, size);
    HostLine(io_.out, "refused: " + hostside::Quoted(std::string(reason, length)));
    Event("answer")
        .Unsigned("query", asked_)
        .Text("answer", "refused")
        .Text("reason", std::string(reason, length))
        .Flag("terminated", length < size);
    if (length == size)
        Warn("the plugin left no NUL in the " + std::to_string(size) + "-byte reason buffer", call,
             PluginPhase::BanHook);
    tally_.refused++;
    return Answer::Refused;
}

void Session::Ask(const Query &query, const std::string &where)
{
    HostLine(io_.out, "ban query: player " + hostside::Quoted(query.name) + ", player ID " +
                          std::to_string(query.playerId) + ", Steam ID " +
                          std::to_string(query.steamId) + FieldsText(query));
    asked_++;
    ShowQueryEvent(asked_, query, where);
    baninfo_t info = MakeBanInfo(query);
    std::memcpy(record_.Data(), &info, sizeof info);
    std::memset(reason_.Data(), kUnwritten, reason_.Size());
    {
        Call call("OnPlayerGetBanStatus", asked_);
        InsidePlugin inside(PluginPhase::BanHook, asked_, reason_.Data(), reason_.Size());
        plugin_.onPlayerGetBanStatus(static_cast<baninfo_t *>(record_.Data()),
                                     static_cast<char *>(reason_.Data()), options_.reasonSize);
    }
    std::string call = "in the ban hook, query " + std::to_string(asked_);
    if (where != "query " + std::to_string(asked_))
        call += " (" + where + ")";
    if (!CheckGuard(&reason_, std::to_string(reason_.Size()) + "-byte reason buffer", call,
                    PluginPhase::BanHook) ||
        !CheckGuard(&record_, "ban record (" + std::to_string(sizeof info) + " bytes)", call,
                    PluginPhase::BanHook))
        return;
    Answer answer = Verdict(call);
    NoteAnswer(query.expected == Answer::Any || answer == query.expected);
    if (query.expected == Answer::Any || answer == query.expected)
        return;
    Event("unexpected")
        .Unsigned("query", asked_)
        .Text("expected", AnswerText(query.expected))
        .Text("answer", AnswerText(answer));
    HostLine(io_.err, where + ": expected " + AnswerText(query.expected) + ", but the plugin " +
                          AnswerText(answer) + " the player");
    tally_.unexpected++;
}

// Answers one query text; where names it in a complaint ("line 3").
void Session::Take(const std::string &text, const std::string &where)
{
    Query query;
    std::string error;
    switch (ParseQuery(text, &query, &error)) {
    case QueryLine::Skip:
        return;
    case QueryLine::Init:
        HostLine(io_.out, "init: starting the plugin again");
        Event("init").Text("source", where);
        Start();
        return;
    case QueryLine::Error:
        Complain(io_.err, Finding::Problem, where + ": " + error);
        tally_.notUnderstood++;
        return;
    case QueryLine::Query:
        Ask(query, where);
        return;
    }
}

// Answers the queries of io.in; false when it could not be read to the end.
bool Session::AnswerInput()
{
    if (isatty(fileno(io_.in)))
        HostLine(io_.err, "reading ban queries, one \"PLAYERID STEAMID NAME\" a line; "
                          "end them with Ctrl-D");
    std::string line;
    line.reserve(kMaxQueryBytes + 1);
    for (unsigned long long number = 1;
         !ended_ && !std::ferror(io_.out) && ReadQueryLine(io_.in, &line); number++)
        Take(line, "line " + std::to_string(number));
    if (ended_ || !std::ferror(io_.in))
        return true;
    Complain(io_.err, Finding::Problem,
             std::string("cannot read the queries from standard input: ") + std::strerror(errno));
    return false;
}

void Session::ShowTally()
{
    std::string text = "done: " + std::to_string(tally_.refused) + " refused, " +
                       std::to_string(tally_.allowed) + " allowed";
    if (tally_.notUnderstood > 0)
        text += ", " + std::to_string(tally_.notUnderstood) + " not understood";
    if (tally_.unexpected > 0)
        text += ", " + std::to_string(tally_.unexpected) + " not as expected";
    HostLine(io_.out, text);
    NoteTallied();
    Event("done")
        .Unsigned("refused", tally_.refused)
        .Unsigned("allowed", tally_.allowed)
        .Unsigned("notUnderstood", tally_.notUnderstood)
        .Unsigned("notAsExpected", tally_.unexpected);
}

int Session::Run()
{
    if (!Describe() || !Start())
        return kExitPlugin;
    bool inputRead = true;
    if (options_.queries.empty())
        inputRead = AnswerInput();
    for (size_t i = 0; i < options_.queries.size() && !ended_ && !std::ferror(io_.out); i++)
        Take(options_.queries[i], "query " + std::to_string(i + 1));
    if (ended_)
        return kExitPlugin;
    ShowTally();
    if (!inputRead || tally_.notUnderstood > 0)
        return kExitQueryProblem;
    return tally_.unexpected > 0 ? kExitUnexpectedAnswer : kExitOk;
}

} // namespace

int RunSession(const Options &options, const hostside::LoadedPlugin &plugin,
               const SessionStreams &io)
{
    return Session(options, plugin, io).Run();
}

} // namespace plughost

namespace plughost
{

namespace
{

// A fault, after the session, when the plugin left threads running: in a
// real server they would run on in code that is gone.
bool CheckThreads(const std::set<pid_t> &before, bool unloaded, std::FILE *err)
{
    std::vector<std::string> threads = ThreadsSince(before);
    if (threads.empty())
        return true;
    std::string line =
        "the plugin left " +
        (threads.size() == 1 ? std::string("a thread")
                             : hostside::Plural(threads.size(), "thread", "threads")) +
        " running " + (unloaded ? "after it was unloaded" : "at the session's end") +
        ", which plughost ended:";
    for (size_t i = 0; i < threads.size(); i++)
        line += (i == 0 ? " " : ", ") + threads[i];
    Details details;
    details.kind = "thread-left";
    details.phase = PhaseName(unloaded ? PluginPhase::Unloading : PluginPhase::Outside);
    Complain(err, Finding::Fault, line, details);
    return false;
}

} // namespace

int RunPlugin(const Options &options, FileService *files, const SessionStreams &io)
{
    const std::set<pid_t> threadsBefore = ThreadIds();
    hostside::LoadedPlugin plugin;
    std::string error;
    bool loaded;
    {
        InsidePlugin inside(PluginPhase::Loading);
        loaded = hostside::LoadPlugin(options.pluginPath, &plugin, &error);
    }
    if (!loaded) {
        Details details;
        details.kind = "load";
        details.phase = PhaseName(PluginPhase::Loading);
        Complain(io.err, Finding::Fault, error, details);
        return kExitPlugin;
    }
    unsigned long long complaintsBefore = ConductComplaints();
    int status = RunSession(options, plugin, io);
    files->CloseLeftOpen();
    // A sanitizer's leak check, at the process's end, needs the plugin's
    // code mapped to name its frames: there the plugin is not unloaded.
    if (!SanitizedPlugin()) {
        InsidePlugin inside(PluginPhase::Unloading); // its destructors run
        hostside::UnloadPlugin(&plugin);
        NoteUnloaded();
    }
    if (!CheckThreads(threadsBefore, !SanitizedPlugin(), io.err))
        return kExitPlugin;
    if (options.strict && status == kExitOk && ConductComplaints() > complaintsBefore)
        return kExitStrict;
    return status;
}

} // namespace plughost
