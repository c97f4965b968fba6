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
