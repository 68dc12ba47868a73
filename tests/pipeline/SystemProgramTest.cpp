// Running a system program: no shell, the exit status, output thrown away.

#include "pipeline/SystemProgram.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(SystemProgram, RunsProgramsWithoutAShell)
{
    QTemporaryDir folder;
    const QString marker = folder.filePath("marker; touch injected $(touch injected) 'q\" *");
    EXPECT_TRUE(AppInstall::run("/bin/true", {}));
    EXPECT_FALSE(AppInstall::run("/bin/false", {}));
    EXPECT_FALSE(AppInstall::run(folder.filePath("missing"), {}));
    EXPECT_FALSE(AppInstall::run("/bin/sh", {"-c", "exit 3"}));
    // Arguments reach the program as they are, and a flood of output does
    // not stall it.
    EXPECT_TRUE(AppInstall::run("/usr/bin/touch", {marker}));
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(QFileInfo::exists("injected"));
    EXPECT_TRUE(AppInstall::run("/bin/sh", {"-c", "head -c 20000000 /dev/zero; head -c 20000000 /dev/zero >&2"}));
}

} // namespace
