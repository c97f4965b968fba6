// The Ansible example run by the real ansible-playbook (playbook_test.sh), in
// a tree the servers' account can reach wherever the checkout lives, with
// copies of the example and of the checker that account may read and run.
#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>
#include <string>

#include "host_test_support.h"
#include "run_program.h"

namespace
{

namespace fs = std::filesystem;

// A copy of the folder at from in tree, which every account may read: a
// module that ansible-playbook runs as the servers' account starts in the
// playbook's folder, and fails where that account cannot read it (a
// checkout in root's home folder, mode 0700).
std::string CopyForEveryone(const std::string &from, const hosttest::ScratchDir &tree)
{
    const fs::path to = fs::path(tree.Path()) / fs::path(from).filename();
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive, error);
    EXPECT_FALSE(error) << "cannot copy " << from << " to " << to << ": " << error.message();
    fs::permissions(to, fs::perms(0755));
    for (const auto &entry : fs::recursive_directory_iterator(to))
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    return to.string();
}

bool AccountExists(const std::string &name)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    return getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
}

TEST(AnsibleExample, FiveRunsOnThreeServersBehave)
{
    const std::string missing = hosttest::MissingForOtherAccounts(true);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    hosttest::ScratchDir tree(hosttest::Reach::OtherAccounts);
    const std::string checker = tree.CopyProgram(hosttest::BuiltFile(KESTRAWL_CHECK_PATH));
    const std::string example = CopyForEveryone(EXAMPLE_DIR, tree);
    const std::string work = tree.Path() + "/work";
    ProgramResult run = RunProgram({"/bin/sh", PLAYBOOK_TEST_SCRIPT, checker, example, work});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "playbook_test: the five runs behaved\n") << run.err;

    // The script names its account after its own process, which leads the
    // group RunProgram made; it removes the account and its folders even
    // when it fails or is ended at its limit.
    const std::string account = "kestrawl-t" + std::to_string(run.processGroup);
    const bool left = AccountExists(account);
    EXPECT_FALSE(left) << account << " was left behind";
    if (left)
        RunProgram({"/usr/sbin/userdel", account});
    EXPECT_FALSE(std::filesystem::exists(work)) << work << " was left behind";
}

} // namespace
