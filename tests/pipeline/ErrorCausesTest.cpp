// Errors that must keep their cause and leave nothing behind: a mount folder
// that cannot be made, a progress callback that throws while the volume is
// attached, and an administrator script whose command could not run.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "pipeline/InstallSequence.h"
#include "platform/system/AppleScript.h"
#include "support/ScopedVariable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

using namespace Fixtures;

namespace {

// While one of these lives, TMPDIR names the given path. That is how the tests steer where
// mounting puts its folder, since the calls take no such argument.
struct TemporaryFolder {
    explicit TemporaryFolder(const QString &path) : variable("TMPDIR", path) {}
    TestSupport::ScopedVariable variable;
};

TEST(ErrorCauses, AMountFolderThatCannotBeMadeKeepsTheFileSystemsCause)
{
    QTemporaryDir dir;
    // The temporary QFile closes at the end of the statement and leaves an empty file, which
    // serves as the obstacle in the first case and as the only entry expected at the end.
    QFile(dir.filePath("file")).open(QIODevice::WriteOnly);
    // Each path fails for its own reason: a regular file cannot hold a folder, and a name of 300
    // characters exceeds the usual limit of 255 bytes.
    const struct {
        QString temporary;
        std::errc cause;
    } cases[] = {
        {dir.filePath("file"), std::errc::not_a_directory},
        {dir.path() + "/" + QString(300, 'x'), std::errc::filename_too_long},
    };
    for (const auto &c : cases) {
        TemporaryFolder scope(c.temporary);
        try {
            AppInstall::mount(QUrl::fromLocalFile(dir.filePath("image.dmg")));
            // Without this, a mount that succeeded would pass unnoticed, because the check on the
            // cause runs only in the handler.
            ADD_FAILURE() << "mounted";
        } catch (const std::system_error &error) {
            // Two error codes are equal only if value and category both match, so the same errno
            // value under the system category would fail here.
            EXPECT_EQ(error.code(), std::make_error_code(c.cause)) << error.what();
        }
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"file"});
}

// Thrown by a progress callback; nothing in the pipeline throws it.
struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
};

TEST(ErrorCauses, AProgressCallbackThatThrowsLeavesNoVolumeAttached)
{
    Sandbox box;
    const QString image = box.file("Ombrel.dmg");
    // The digest returned here goes into the release below, together with the image's own version,
    // so the install has no mismatch to stop at before the callback throws.
    const QString digest = makeImage(image, "2.0", box.path());
    InstallerRelease release;
    release.latest = "2.0";
    release.minimum = "2.0";
    release.url = "https://127.0.0.1/Ombrel.dmg";
    release.sha256 = digest;

    // Each step gets its own pair of folders, such as tmp-0.25 and Applications-0.25, so leftovers
    // of one round cannot show up in the next.
    for (const double at : {0.25, 0.35}) {
        const QString temporary = box.file(QStringLiteral("tmp-%1").arg(at));
        const QString applications = box.file(QStringLiteral("Applications-%1").arg(at));
        QDir().mkpath(temporary);
        QDir().mkpath(applications);
        TemporaryFolder scope(temporary);
        EXPECT_THROW(TestSupport::await(Placement::install(
                         QUrl::fromLocalFile(image), release, QUrl::fromLocalFile(applications),
                         Placement::AdminPrograms::deployment(), AppInstall::isSigned,
                         [at](double value) {
                             // The comparison is exact: install must report precisely 0.25 and
                             // 0.35. If a step's value changes, nothing is thrown and EXPECT_THROW
                             // fails.
                             if (value == at)
                                 throw Refused();
                         },
                         [](Placement::Answer) {})),
                     Refused)
            << at;
        EXPECT_EQ(leftovers(temporary), QStringList{}) << at;
        EXPECT_EQ(entries(applications), QStringList{}) << at;
    }
}

// An elevation program that runs the command as it is (the test runs as
// root) or answers as a dismissed prompt.
QString writeElevation(const QString &folder, const QByteArray &behaviour)
{
    const QString path = folder + "/elevate-" + behaviour;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The arguments must be --prompt, a text and --, or the script exits with 99. After shift 3
    // only the command remains, and exec makes its status the script's own.
    file.write("#!/bin/sh\n[ \"$1\" = --prompt ] && [ \"$3\" = -- ] || exit 99\nshift 3\n"
               + (behaviour == "run" ? QByteArray("exec \"$@\"\n") : QByteArray("exit 126\n")));
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(ErrorCauses, ACommandTheShellCouldNotRunIsNotADismissedPrompt)
{
    QTemporaryDir dir;
    // A file without any execute bit: the shell answers 126, even for root.
    const QString notRunnable = dir.filePath("not-runnable");
    QFile file(notRunnable);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QFile::setPermissions(notRunnable, QFile::ReadOwner | QFile::WriteOwner);

    const auto script = AppleScript::fromSource("do shell script \"" + notRunnable
                                                + "\" with prompt \"Ombrel\" with administrator privileges");
    ASSERT_TRUE(script);
    // Status 126 arises in both cases, from the shell that cannot run the file and from the
    // elevation program itself. Only the second may count as cancelled; the first must give error
    // number 1.
    const struct {
        QByteArray elevation;
        std::optional<qint64> number;
    } cases[] = {
        {"run", 1},
        {"dismiss", AppleScript::userCancelled},
    };
    for (const auto &c : cases) {
        const auto error = script->execute(writeElevation(dir.path(), c.elevation));
        // Stops the test when no error came back, since the next line dereferences it.
        ASSERT_TRUE(error) << c.elevation.constData();
        EXPECT_EQ(error->number, c.number) << c.elevation.constData();
    }
}

} // namespace
