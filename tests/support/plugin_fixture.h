// A GoogleTest fixture that gives each test a freshly loaded plugin in the
// fake host, so no test sees another's list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ban_query.h"
#include "fake_host.h"
#include "plugin_loader.h"
#include "plugin_mapped.h"

class PluginTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fakehost::ResetHost();
        std::string error;
        ASSERT_TRUE(hostside::LoadPlugin(fakehost::PluginPath(), &plugin, &error)) << error;
    }

    void TearDown() override
    {
        hostside::UnloadPlugin(&plugin);
        ASSERT_FALSE(pluginmapped::IsPluginMapped(fakehost::PluginPath()))
            << "the plugin stayed mapped, so the next test would see its list";
    }

    // Runs OnInit on a list file of these lines, keeping what it printed.
    void ScriptLinesAndInit(const std::vector<std::string> &lines)
    {
        fakehost::ScriptLines(lines);
        ASSERT_EQ(plugin.onInit(), 0);
    }

    // Runs OnInit on a list file of these lines and forgets what it printed.
    void LoadList(const std::vector<std::string> &lines)
    {
        fakehost::ScriptLines(lines);
        ASSERT_EQ(plugin.onInit(), 0);
        fakehost::Host().console.clear();
        fakehost::Host().renders.clear();
    }

    // Asks the ban hook about a player whose IDs render as these texts.
    // Returns the reason buffer as the hook left it.
    std::vector<char> Query(const std::string &guidText, const std::string &steamText,
                            const char *name = "Player", int32_t len = 64, char fill = '\x5a')
    {
        return banquery::AskHook(plugin.onPlayerGetBanStatus, guidText, steamText, name, len, fill);
    }

    // True when the hook refuses a player whose player ID renders as idText
    // (and whose Steam ID renders empty).
    bool Refuses(const std::string &idText)
    {
        return banquery::LinesPrintedFor(plugin.onPlayerGetBanStatus, idText) > 0;
    }

    static baninfo_t MakeBanInfo(const char *name) { return banquery::MakeBanInfo(name); }

    static constexpr uint64_t kPlayerId = banquery::kPlayerId;
    static constexpr uint64_t kSteamId = banquery::kSteamId;

    hostside::LoadedPlugin plugin;
};
