// A GoogleTest fixture that gives each test a freshly loaded plugin in the
// fake host, so no test sees another's list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "plugin_loader.h"

class PluginTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fakehost::ResetHost();
        std::string error;
        ASSERT_TRUE(plughost::LoadPlugin(fakehost::PluginPath(), &plugin, &error)) << error;
    }

    void TearDown() override
    {
        plughost::UnloadPlugin(&plugin);
        ASSERT_FALSE(plughost::IsPluginMapped(fakehost::PluginPath()))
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
        fakehost::Host().idTexts[kPlayerId] = guidText;
        fakehost::Host().idTexts[kSteamId] = steamText;
        baninfo_t info = MakeBanInfo(name);
        std::vector<char> message(static_cast<size_t>(len), fill);
        plugin.onPlayerGetBanStatus(&info, message.data(), len);
        return message;
    }

    // True when the hook refuses a player whose player ID renders as idText
    // (and whose Steam ID renders empty).
    bool Refuses(const std::string &idText)
    {
        fakehost::Host().console.clear();
        Query(idText, "");
        bool refused = !fakehost::Host().console.empty();
        fakehost::Host().console.clear();
        return refused;
    }

    static baninfo_t MakeBanInfo(const char *name)
    {
        baninfo_t info;
        std::memset(&info, 0, sizeof info);
        std::strncpy(info.playername, name, sizeof info.playername - 1);
        info.playerid = kPlayerId;
        info.steamid = kSteamId;
        return info;
    }

    static constexpr uint64_t kPlayerId = 76561198000000001ULL;
    static constexpr uint64_t kSteamId = 76561198000000002ULL;

    plughost::LoadedPlugin plugin;
};
