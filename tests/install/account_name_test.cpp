// Accounts named as operators know them, from the password file alone.
#include "install/account_name.h"

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace
{

TEST(AccountName, NamesTheAccountFromThePasswordFileOrGivesTheNumber)
{
    hosttest::ScratchDir dir;
    const std::string passwd =
        dir.Write("passwd", "root:x:0:0:root:/root:/bin/bash\n"
                            "# a comment line\n"
                            "sync:x:4:1001:sync:/bin:/bin/sync\n" // 1001 is its group, not its user
                            ":x:1002:0::/:/bin/sh\n"              // no name
                            "odd:x:1003x:0::/:/bin/sh\n"          // no number
                            "bad\x01name:x:1004:0::/:/bin/sh\n"   // a byte that could break a line
                            "gamesrv:x:1001:1001:Game server:/srv/game:/usr/sbin/nologin\n" +
                                std::string(2000, 'x') +
                                ":x:1005:0::/:/bin/sh\n"     // longer than a read
                                "tail:x:1006:0::/:/bin/sh"); // no last LF
    struct Case {
        uid_t uid;
        const char *name;
    };
    for (const Case &c :
         {Case{0, "root (uid 0)"}, Case{1001, "gamesrv (uid 1001)"}, Case{4, "sync (uid 4)"},
          Case{1002, "uid 1002"}, Case{1003, "uid 1003"}, Case{1004, "bad\\x01name (uid 1004)"},
          Case{1005, "uid 1005"}, Case{1006, "tail (uid 1006)"}, Case{100, "uid 100"}}) {
        EXPECT_EQ(listinstall::AccountName(c.uid, passwd.c_str()), c.name) << c.uid;
    }
    EXPECT_EQ(listinstall::AccountName(0, (dir.Path() + "/none").c_str()), "uid 0");
}

// An account's group from the password file and its other groups from the
// group file: those that list its name among their members, whole names
// only, each once, its own group not again; nothing for an account the
// password file lacks.
TEST(FindAccount, TakesItsGroupAndTheGroupsThatListIt)
{
    hosttest::ScratchDir dir;
    const std::string passwd = dir.Write("passwd", "root:x:0:0:root:/root:/bin/bash\n"
                                                   "gamesrv:x:1001:1001::/srv/game:/bin/sh\n"
                                                   "nogroup:x:1002::/:/bin/sh\n");
    const std::string group = dir.Write("group", "root:x:0:\n"
                                                 "gamesrv:x:1001:gamesrv\n" // its own
                                                 "deploy:x:2000:alice,gamesrv,bob\n"
                                                 "games:x:60:gamesrvx,xgamesrv\n" // not whole
                                                 "logs:x:2001:gamesrv\n"
                                                 "odd:x:20a2:gamesrv\n" // no number
                                                 "short:x:2003\n");
    listinstall::Account account;
    ASSERT_TRUE(listinstall::FindAccount(1001, &account, passwd.c_str(), group.c_str()));
    EXPECT_EQ(account.name, "gamesrv");
    EXPECT_EQ(account.uid, 1001u);
    EXPECT_EQ(account.gid, 1001u);
    EXPECT_EQ(account.groups, (std::vector<gid_t>{2000, 2001}));
    EXPECT_FALSE(listinstall::FindAccount(1002, &account, passwd.c_str(), group.c_str()))
        << "a line without its group";
    EXPECT_FALSE(listinstall::FindAccount(4242, &account, passwd.c_str(), group.c_str()));
    ASSERT_TRUE(listinstall::FindAccount(0, &account, passwd.c_str(), group.c_str()));
    EXPECT_EQ(account.groups, std::vector<gid_t>{});
}

// A password file of any size is read only so far.
TEST(AccountName, ReadsABoundedPartOfAHugeFile)
{
    hosttest::ScratchDir dir;
    std::string lines;
    for (int i = 0; lines.size() < (2u << 20); i++)
        lines += "user" + std::to_string(i) + ":x:" + std::to_string(100000 + i) + ":0::/:\n";
    const std::string passwd = dir.Write("passwd", lines + "late:x:7:0::/:/bin/sh\n");
    EXPECT_EQ(listinstall::AccountName(100000, passwd.c_str()), "user0 (uid 100000)");
    EXPECT_EQ(listinstall::AccountName(7, passwd.c_str()), "uid 7");
}

} // namespace
