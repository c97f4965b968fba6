// The Ansible example run by the real ansible-playbook (playbook_test.sh), in
// a tree the servers' account can reach wherever the checkout lives, with a
// copy of the checker that account may run.
#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>
#include <string>

#include "host_test_support.h"
#include "run_program.h"

namespace
{

TEST(AnsibleExample, FiveRunsOnThreeServersBehave)
{
    const std::string missing = hosttest::MissingForOtherAccounts(true);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    hosttest::ScratchDir tree(hosttest::Reach::OtherAccounts);
    const std::string checker = tree.CopyProgram(hosttest::BuiltFile(KESTRAWL_CHECK_PATH));
    const std::string work = tree.Path() + "/work";
    ProgramResult run = RunProgram({"/bin/sh", PLAYBOOK_TEST_SCRIPT, checker, EXAMPLE_DIR, work});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "playbook_test: the five runs behaved\n") << run.err;

    // The script names its account after its own process, which leads the
    // group RunProgram made; it removes the account and its folders even
    // when it fails or is ended at its limit.
    const std::string account = "kestrawl-t" + std::to_string(run.processGroup);
    EXPECT_EQ(getpwnam(account.c_str()), nullptr) << account << " was left behind";
    if (getpwnam(account.c_str()) != nullptr)
        RunProgram({"/usr/sbin/userdel", account});
    EXPECT_FALSE(std::filesystem::exists(work)) << work << " was left behind";
}

} // namespace
