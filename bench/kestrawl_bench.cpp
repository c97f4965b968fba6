// Times the real kestrawl.so in the fake host: the ban query the host makes
// for every joining player, and the list load at start, each beside a plain
// libc version of the same job and the least work the job allows
// (baseline.h), and ends with a table of ratios.
//
//   kestrawl_bench [--smoke] [--benchmark_... flags]
//
// --smoke runs every case once, to show that the cases still load the plugin
// and get the right answers; it times nothing worth reading.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "ban_query.h"
#include "baseline.h"
#include "console_lines.h"
#include "fake_host.h"
#include "id_lists.h"
#include "plugin_loader.h"
#include "summary.h"

namespace
{

using fakehost::Host;

const int32_t kFullTable = idlists::kTableSize;

hostside::LoadedPlugin plugin;

// ---- Lists and players ------------------------------------------------------

// Steam-style IDs as servers see them: 17 decimal digits whose first 13 are
// the same in every entry, so each comparison runs deep before it differs.
std::vector<std::string> RealisticIds()
{
    return idlists::Numbered("", 76561198000010000ULL, kFullTable);
}

const std::string kLongPrefix = [] {
    std::string prefix;
    for (int i = 0; i < 62; i++)
        prefix += "0123456789abcdef"[i % 16];
    return prefix;
}();

// 63-character entries that agree with the queried texts on their first 62
// and differ, even ignoring case, only in the last.
std::vector<std::string> LongIds()
{
    const std::string lastBytes = "0123456789abcdefghijklmnopqrstuvwxy";
    std::vector<std::string> ids;
    for (size_t i = 0; i < kFullTable; i++)
        ids.push_back(kLongPrefix + lastBytes[i % lastBytes.size()]);
    return ids;
}

struct QueryCase {
    std::vector<std::string> list;
    std::string guidText;
    std::string steamText;
    bool refused;
};

QueryCase RealisticMiss()
{
    return {RealisticIds(), "76561198000012345", "76561198000012346", false};
}
QueryCase LongMiss()
{
    return {LongIds(), kLongPrefix + "z", kLongPrefix + "Z", false};
}
QueryCase HitFirst()
{
    return {RealisticIds(), RealisticIds().front(), "0", true};
}
QueryCase HitLast()
{
    return {RealisticIds(), RealisticIds().back(), "0", true};
}

// ---- The host around each case ----------------------------------------------

// A silent host that keeps no records and serves these lines as the list file.
void PrepareHost(const std::vector<std::string> &lines)
{
    fakehost::ResetHost();
    Host().recordConsole = false;
    Host().recordCalls = false;
    fakehost::ScriptLines(lines);
}

// Asks hook once about a player whose IDs render as these texts.
bool Refuses(hostside::OnPlayerGetBanStatusFn hook, const std::string &guidText,
             const std::string &steamText)
{
    std::vector<char> message = banquery::AskHook(hook, guidText, steamText, "Player", 64, 'Z');
    return std::string(message.data(), strnlen(message.data(), message.size())) ==
           consolelines::kRefusal;
}

// ---- Cases ------------------------------------------------------------------

void TimeQuery(benchmark::State &state, hostside::OnPlayerGetBanStatusFn hook, const QueryCase &c)
{
    PrepareHost(c.list);
    plugin.onInit();
    bench::SetBaselineList(c.list);
    if (Refuses(hook, c.guidText, c.steamText) != c.refused) {
        state.SkipWithError(c.refused ? "the player was not refused" : "the player was refused");
        return;
    }

    baninfo_t info = banquery::MakeBanInfo("Player");
    char message[64];
    for ([[maybe_unused]] auto _ : state) {
        hook(&info, message, sizeof message);
        benchmark::ClobberMemory();
    }
}

bool PluginHoldsTheWholeList()
{
    Host().nextStep = 0;
    plugin.onInit();
    return Refuses(plugin.onPlayerGetBanStatus, RealisticIds().back(), "0");
}

bool ReadOnlyReadsTheWholeList()
{
    Host().nextStep = 0;
    return bench::BaselineReadOnlyInit() == kFullTable;
}

bool LibcLoaderHoldsTheWholeList()
{
    Host().nextStep = 0;
    return bench::BaselineLibcLoaderInit() == kFullTable &&
           Refuses(bench::BaselineBanHook, RealisticIds().back(), "0");
}

void TimeLoad(benchmark::State &state, int32_t (*init)(), bool (*loadsAll)())
{
    PrepareHost(idlists::WithLineFeeds(RealisticIds()));
    if (!loadsAll()) {
        state.SkipWithError("the whole list was not loaded");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        Host().nextStep = 0;
        benchmark::DoNotOptimize(init());
    }
}

int32_t PluginInit()
{
    return plugin.onInit();
}

// ---- Registration -----------------------------------------------------------

const char kPeer[] = "peer";
const char kLimit[] = "limit";

struct QueryBaseline {
    const char *name;
    const char *role;
    hostside::OnPlayerGetBanStatusFn hook;
};

const QueryBaseline kStrcasecmp{"strcasecmp", kPeer, bench::BaselineBanHook};
const QueryBaseline kTouchOnly{"touch_only", kLimit, bench::TouchOnlyBanHook};
const QueryBaseline kMapFirst{"map_first", kLimit, bench::MapFirstBanHook};

struct Comparison {
    const QueryBaseline *baseline;
    double target; // highest acceptable ratio; 0 for none
};

struct QueryBench {
    const char *name;
    QueryCase (*make)();
    std::vector<Comparison> comparisons;
};

// Beyond the raw read of touch_only, a correct scan must map at least the
// first differing byte of every entry, which is all that map_first adds; the
// limit's target leaves the plugin about half as much again as that.
const QueryBench kQueryBenches[] = {
    {"query_miss_17digit",
     RealisticMiss,
     {{&kStrcasecmp, 1.0}, {&kTouchOnly, 3.0}, {&kMapFirst, 0}}},
    {"query_miss_63char", LongMiss, {{&kStrcasecmp, 1.5}, {&kTouchOnly, 0}, {&kMapFirst, 0}}},
    {"query_hit_first", HitFirst, {{&kStrcasecmp, 0}}},
    {"query_hit_last", HitLast, {{&kStrcasecmp, 0}}},
};

struct LoadBaseline {
    const char *name;
    const char *role;
    int32_t (*init)();
    bool (*loadsAll)();
    double target;
};

const char kLoadBench[] = "load_1024_lines";
const LoadBaseline kLoadBaselines[] = {
    {"libc_loader", kPeer, bench::BaselineLibcLoaderInit, LibcLoaderHoldsTheWholeList, 1.0},
    {"read_only", kLimit, bench::BaselineReadOnlyInit, ReadOnlyReadsTheWholeList, 0},
};

void Register(const std::string &name, bool smoke,
              const std::function<void(benchmark::State &)> &fn)
{
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name.c_str(), fn);
    b->Unit(benchmark::kNanosecond);
    if (smoke)
        b->Iterations(1);
}

void RegisterQueries(bool smoke, std::vector<bench::SummaryRow> *rows)
{
    hostside::OnPlayerGetBanStatusFn own = plugin.onPlayerGetBanStatus;
    for (const QueryBench &q : kQueryBenches) {
        QueryCase c = q.make();
        Register(std::string(q.name) + "/kestrawl", smoke,
                 [own, c](benchmark::State &s) { TimeQuery(s, own, c); });
        for (const Comparison &cmp : q.comparisons) {
            hostside::OnPlayerGetBanStatusFn hook = cmp.baseline->hook;
            Register(std::string(q.name) + "/" + cmp.baseline->name, smoke,
                     [hook, c](benchmark::State &s) { TimeQuery(s, hook, c); });
            rows->push_back({q.name, cmp.baseline->name, cmp.baseline->role, cmp.target});
        }
    }
}

void RegisterLoads(bool smoke, std::vector<bench::SummaryRow> *rows)
{
    Register(std::string(kLoadBench) + "/kestrawl", smoke,
             [](benchmark::State &s) { TimeLoad(s, PluginInit, PluginHoldsTheWholeList); });
    for (const LoadBaseline &b : kLoadBaselines) {
        Register(std::string(kLoadBench) + "/" + b.name, smoke,
                 [&b](benchmark::State &s) { TimeLoad(s, b.init, b.loadsAll); });
        rows->push_back({kLoadBench, b.name, b.role, b.target});
    }
}

// Registers every case beside its baselines and returns the summary's rows.
std::vector<bench::SummaryRow> RegisterCases(bool smoke)
{
    std::vector<bench::SummaryRow> rows;
    RegisterQueries(smoke, &rows);
    RegisterLoads(smoke, &rows);
    return rows;
}

// Non-zero when a case failed or, in a smoke run, when none ran.  A smoke run
// ends on a count line that CI can read.
int ExitStatus(const bench::CollectingReporter &reporter, bool smoke)
{
    if (smoke)
        std::cout << "smoke: " << reporter.Passed() << " passed, " << reporter.Failed()
                  << " failed\n";
    if (reporter.Failed() > 0)
        return 1;
    if (smoke && reporter.Passed() == 0) {
        std::fprintf(stderr, "kestrawl_bench: the smoke run ran no case\n");
        return 1;
    }
    return 0;
}

// Removes --smoke from the command line, which the library would reject.
bool TakeSmokeFlag(int *argc, char **argv)
{
    bool smoke = false;
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return smoke;
}

} // namespace

int main(int argc, char **argv)
{
    bool smoke = TakeSmokeFlag(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::string error;
    if (!hostside::LoadPlugin(fakehost::PluginPath(), &plugin, &error)) {
        std::fprintf(stderr, "kestrawl_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<bench::SummaryRow> rows = RegisterCases(smoke);

    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintSummary(std::cout, reporter, rows, smoke);
    benchmark::Shutdown();
    hostside::UnloadPlugin(&plugin);
    return ExitStatus(reporter, smoke);
}
