// The Ansible example run by the real ansible-playbook (playbook_test.sh), in
// a tree the servers' account can reach wherever the checkout lives, with a
// copy of the checker that account may run.
#include <gtest/gtest.h>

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
    ProgramResult run =
        RunProgram({"/bin/sh", PLAYBOOK_TEST_SCRIPT, checker, EXAMPLE_DIR, tree.Path() + "/work"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "playbook_test: the five runs behaved\n") << run.err;
}

} // namespace
