// Runs one install in a process of its own, so that tests can run it as an
// ordinary user or kill it half-way:
//
//   placement_probe [--user] [--programs FOLDER] [--elevation PROGRAM]
//                   [--language CODE] IMAGE SHA256 MINIMUM APPLICATIONS
//
// --user drops root for the unprivileged user (65534) before anything else;
// --programs runs the stand-in programs from copies in FOLDER, and checks
// signatures against the copy of the trust anchors there (anchor.pem), for a
// user who cannot reach the build's own;
// "--check FOLDER" only answers (exit 0) whether the folder can be entered;
// "--run PROGRAM ARGUMENT..." only runs the program as the install runs its
// own (exit 0 when it succeeded);
// "--remove PATH" only removes PATH with the pipeline's removal;
// "--hold [IMAGE]" only makes an install's items in the temporary folder and
// holds them until stdin closes;
// "--trash [--wait MS] BUNDLE..." only moves each installer bundle to the
// Trash in turn, with the wait given (else the system's).
// Prints "progress <fraction>", "answer <answer>" and finally
// "result ok" | "result failure <reason>" | "result not_allowed" | "result error".

#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "pipeline/InstallSequence.h"
#include "pipeline/SystemProgram.h"
#include "pipeline/TrashInstaller.h"
#include "platform/files/FileOperations.h"
#include "texts/InstallerLanguage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<> run(QStringList arguments, Placement::AdminPrograms administrator, Placement::Verify verify,
                  AppInstall::Programs programs)
{
    InstallerRelease release;
    release.latest = arguments[2];
    release.minimum = arguments[2];
    release.url = QStringLiteral("https://127.0.0.1/Ombrel.dmg");
    release.sha256 = arguments[1];
    try {
        auto installing = Placement::install(
            QUrl::fromLocalFile(arguments[0]), release, QUrl::fromLocalFile(arguments[3]), std::move(administrator),
            std::move(verify),
            [](double fraction) { say(QStringLiteral("progress %1").arg(fraction)); },
            [](Placement::Answer answer) { say(QStringLiteral("answer ") + Placement::rawValue(answer)); }, {},
            programs);
        co_await installing;
        say(QStringLiteral("result ok"));
    } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
        say(QStringLiteral("result failure ") + AppInstall::rawValue(failure));
    } catch (const Placement::NotAllowed &) {
        say(QStringLiteral("result not_allowed"));
    } catch (...) {
        say(QStringLiteral("result error"));
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    QString elevation;
    QString language;
    QString programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--user") == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                std::perror("placement_probe: cannot become the unprivileged user");
                return 3;
            }
        } else if (std::strcmp(argv[i], "--remove") == 0 && i + 1 < argc) {
            // The pipeline's removal of a tree, as the user it runs as.
            FileOperations::remove(QString::fromLocal8Bit(argv[i + 1]));
            return 0;
        } else if (std::strcmp(argv[i], "--trash") == 0) {
            QCoreApplication application(argc, argv);
            Placement::TrashServices services;
            if (i + 2 < argc && std::strcmp(argv[i + 1], "--wait") == 0) {
                services.wait = std::chrono::milliseconds(std::atoi(argv[i + 2]));
                i += 2;
            }
            while (++i < argc)
                Placement::trashInstaller(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])), services);
            return 0;
        } else if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc) {
            // One program run and waited for as the install runs its own;
            // its verdict is the exit status.
            QCoreApplication application(argc, argv);
            QStringList rest;
            for (int j = i + 2; j < argc; ++j)
                rest.append(QString::fromLocal8Bit(argv[j]));
            return AppInstall::run(QString::fromLocal8Bit(argv[i + 1]), rest) ? 0 : 1;
        } else if (std::strcmp(argv[i], "--hold") == 0) {
            // An install's items in the temporary folder (a partial download,
            // an image and, given an image, its volume attached); prints
            // "holding <run folder>", and once stdin closes ends as a killed
            // run does, leaving them all.
            QCoreApplication application(argc, argv);
            QFile partial(FileOperations::temporaryPath(QStringLiteral("ombrel-download-"), QStringLiteral(".part")));
            QFile image(FileOperations::temporaryPath(QStringLiteral("Ombrel-"), QStringLiteral(".dmg")));
            if (!partial.open(QIODevice::WriteOnly) || !image.open(QIODevice::WriteOnly))
                return 1;
            if (i + 1 < argc)
                AppInstall::mount(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i + 1])));
            say(QStringLiteral("holding ") + FileOperations::temporaryFolder());
            char byte = 0;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
            std::_Exit(0);
        } else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            // Whether the user can reach a folder at all, before a test relies on it.
            return access(argv[i + 1], R_OK | X_OK) == 0 ? 0 : 4;
        } else if (std::strcmp(argv[i], "--elevation") == 0 && i + 1 < argc) {
            elevation = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
            programs = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) {
            language = QString::fromLocal8Bit(argv[++i]);
        } else {
            arguments.append(QString::fromLocal8Bit(argv[i]));
        }
    }
    if (arguments.size() != 4) {
        std::fputs("usage: placement_probe [--user] [--programs FOLDER] [--elevation PROGRAM] [--language CODE] "
                   "IMAGE SHA256 MINIMUM APPLICATIONS\n",
                   stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    Placement::AdminPrograms administrator = Placement::AdminPrograms::deployment();
    if (!elevation.isEmpty())
        administrator.elevation = elevation;
    if (const auto chosen = InstallerLanguage::fromRawValue(language))
        InstallerLanguage::setCurrent(*chosen);
    Placement::Verify verify = AppInstall::isSigned;
    AppInstall::Programs used = AppInstall::Programs::deployment();
    if (!programs.isEmpty()) {
        used = {programs + QStringLiteral("/hdiutil"), programs + QStringLiteral("/spctl"),
                programs + QStringLiteral("/ditto")};
        // The administrator script's own, where the ordinary user reaches them.
        administrator.codesign = programs + QStringLiteral("/codesign");
        administrator.exchange = programs + QStringLiteral("/exchange");
        administrator.ditto = programs + QStringLiteral("/ditto");
        const QString anchors = programs + QStringLiteral("/anchor.pem");
        qputenv("OMBREL_TRUST_ANCHORS", QFile::encodeName(anchors)); // for the assessment program
        verify = [anchors, spctl = used.spctl](const QUrl &bundle, const std::stop_token &stop) {
            return AppInstall::isSignedWith(bundle, anchors, stop, spctl);
        };
    }
    QTimer::singleShot(0, [arguments, administrator, verify, used] { run(arguments, administrator, verify, used); });
    return application.exec();
}
