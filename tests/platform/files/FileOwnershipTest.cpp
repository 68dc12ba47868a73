// Whether only the administrator can change what a path leads to, on real
// folders, files and links owned by root and by another user.

#include "platform/files/FileOwnership.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ownership is set by number, so no account with this id has to exist; it only has to differ from
// root's 0.
constexpr uid_t someoneElse = 65534;

// Builds one case's files in a temporary folder of its own, which is deleted with the object. The
// makers return the full path of what they made, so a case can hand it straight on as the path to
// ask about.
class Layout {
public:
    // QTemporaryDir makes its folder private to its owner. With 0755 others may look in but not
    // write, so the starting folder gives no reason of its own to refuse a path.
    Layout() : m_dir(QDir::tempPath() + "/ombrel-ownership-XXXXXX")
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Missing parents are created as well, but only the last folder gets the mode and owner given.
    // An existing folder is accepted too, so a later call can change the mode of a parent made
    // earlier.
    QString folder(const QString &name, mode_t mode, uid_t owner = 0) const
    {
        const QString at = path(name);
        EXPECT_TRUE(QDir().mkpath(at));
        own(at, mode, owner);
        return at;
    }
    QString file(const QString &name, mode_t mode = 0755, uid_t owner = 0) const
    {
        const QString at = path(name);
        EXPECT_TRUE(TestFiles::write(at, "#!/bin/sh\n"));
        own(at, mode, owner);
        return at;
    }
    // The target is stored as written, so a relative one counts from the folder holding the link:
    // "../real" in open/program means real beside open. lchown changes the owner of the link
    // itself, where chown would follow it to the target.
    QString link(const QString &name, const QString &to, uid_t owner = 0) const
    {
        const QString at = path(name);
        EXPECT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()), 0);
        EXPECT_EQ(::lchown(QFile::encodeName(at).constData(), owner, 0), 0);
        return at;
    }

private:
    // The explicit chmod is not narrowed by the umask, so modes such as 0777 and 01777 arrive in
    // full. The group is always 0, which leaves the owner and the mode as the only differences
    // between cases.
    static void own(const QString &at, mode_t mode, uid_t owner)
    {
        EXPECT_EQ(::chown(QFile::encodeName(at).constData(), owner, 0), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(at).constData(), mode), 0);
    }
    QTemporaryDir m_dir;
};

TEST(FileOwnership, OnlyWhatExistsAndOnlyRootCanChangeOnTheWholeWayPasses)
{
    // Handing files to another user needs root, so without it the test stops here instead of
    // reporting wrong layouts case by case.
    ASSERT_EQ(::geteuid(), 0u) << "the layouts need files of other users";
    const struct {
        const char *layout;
        std::function<QString(const Layout &)> make; // the path to ask about
        bool passes;
    } cases[] = {
        {"root's file in root's folders", [](const Layout &l) { return l.file("program"); }, true},
        {"root's file in a sticky folder others may write",
         [](const Layout &l) { l.folder("sticky", 01777); return l.file("sticky/program"); }, true},
        {"a root link to root's file",
         [](const Layout &l) { l.file("real"); return l.link("program", "real"); }, true},
        {"a root link through folders to root's file",
         [](const Layout &l) {
             l.folder("a/b", 0755);
             l.file("a/b/real");
             // The "." and ".." steps stay inside real folders owned by root, so they lead to
             // a/b/real and give no reason to refuse.
             return l.link("program", l.path("a/./b/../b/real"));
         },
         true},

        {"a missing name in root's folder", [](const Layout &l) { return l.path("program"); }, false},
        {"a missing name in a sticky folder others may write",
         [](const Layout &l) { return l.folder("sticky", 01777) + "/program"; }, false},
        {"a missing folder on the way", [](const Layout &l) { return l.path("later/program"); }, false},
        {"a root link to a missing name in a sticky folder",
         [](const Layout &l) { l.folder("sticky", 01777); return l.link("program", "sticky/later/program"); },
         false},
        {"another user's file", [](const Layout &l) { return l.file("program", 0755, someoneElse); }, false},
        {"a file its group may write", [](const Layout &l) { return l.file("program", 0775); }, false},
        {"a file others may write", [](const Layout &l) { return l.file("program", 0757); }, false},
        {"root's file in a folder others may write",
         [](const Layout &l) { l.folder("open", 0777); return l.file("open/program"); }, false},
        {"another user's file in a sticky folder",
         [](const Layout &l) { l.folder("sticky", 01777); return l.file("sticky/program", 0755, someoneElse); },
         false},
        {"root's file in another user's folder",
         [](const Layout &l) { l.folder("theirs", 0755, someoneElse); return l.file("theirs/program"); }, false},
        {"a link another user owns",
         [](const Layout &l) { l.file("real"); return l.link("program", "real", someoneElse); }, false},
        {"a root link to another user's file",
         [](const Layout &l) { l.file("real", 0755, someoneElse); return l.link("program", "real"); }, false},
        {"a root link in a folder others may write",
         [](const Layout &l) { l.file("real"); l.folder("open", 0777); return l.link("open/program", "../real"); },
         false},
        // ".." after a link leaves the link's target, not the link.
        {"a link whose .. leads into a folder others may write",
         [](const Layout &l) {
             // The inner folder comes first and creates open along the way; the next call then
             // opens that parent to everybody.
             l.folder("open/inner", 0755);
             l.folder("open", 0777);
             l.file("open/program");
             // This second program would pass by itself. Shortening "into/../program" as text
             // would end at it and wrongly give true, while following the link goes to open/inner,
             // up to open, and on to open/program, which anyone may replace.
             l.file("program");
             l.link("into", "open/inner");
             return l.path("into/../program");
         },
         false},
        {"links in a loop",
         [](const Layout &l) { l.link("one", "two"); l.link("two", "one"); return l.path("one"); }, false},
        {"a file taken for a folder", [](const Layout &l) { l.file("file"); return l.path("file/program"); }, false},
        {"a relative path", [](const Layout &l) { l.file("program"); return QString("program"); }, false},
        {"an empty path", [](const Layout &) { return QString(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        // A fresh layout for each case keeps names such as "program" and "sticky" from meeting
        // leftovers with another owner or mode.
        const Layout layout;
        const QString path = c.make(layout);
        // The path is passed on exactly as the case built it, with its links and ".." steps, since
        // resolving it beforehand would hide the steps under test.
        EXPECT_EQ(FileOwnership::onlyAdministratorMayChange(path), c.passes) << path.toStdString();
    }
}

} // namespace
