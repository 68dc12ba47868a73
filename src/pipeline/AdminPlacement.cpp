#include "pipeline/AdminPlacement.h"

#include "deployment/Deployment.h"
#include "pipeline/BundleChecks.h"
#include "pipeline/Leftovers.h"
#include "platform/files/FileOperations.h"
#include "platform/files/FileOwnership.h"
#include "platform/system/AppleScript.h"
#include "runtime/Tasks.h"
#include "texts/InstallerStrings.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <optional>

#include <sys/stat.h>

namespace Placement {
namespace {

QString path(const QUrl &url)
{
    return url.toLocalFile();
}

// What is at a path, told apart from whatever may take its name later.
struct Identity {
    dev_t device;
    ino_t inode;
    friend bool operator==(const Identity &, const Identity &) = default;
};

std::optional<Identity> identityOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The script runs them as the administrator: whoever else could change one
// could act as the administrator. What passes cannot be changed by anyone
// else until the script runs.
bool onlyAdministratorMayChange(const AdminPrograms &programs)
{
    const QStringList scriptPrograms = programs.scriptPrograms();
    return std::all_of(scriptPrograms.begin(), scriptPrograms.end(), &FileOwnership::onlyAdministratorMayChange);
}

// How the script ended, and whether the new copy is at the target then.
struct Ending {
    std::optional<AppleScript::Error> error;
    bool stopped = false;
    bool placed = false;
};

} // namespace

QStringList AdminPrograms::scriptPrograms() const
{
    return {mv, rm, codesign, exchange, ditto, mkdir, chown, chmod, sync};
}

AdminPrograms AdminPrograms::deployment()
{
    return {QString::fromUtf8(Deployment::elevationProgram), QString::fromUtf8(Deployment::mvProgram),
            QString::fromUtf8(Deployment::rmProgram),        QString::fromUtf8(Deployment::codesignProgram),
            QString::fromUtf8(Deployment::exchangeProgram),  QString::fromUtf8(Deployment::dittoProgram),
            QString::fromUtf8(Deployment::mkdirProgram),     QString::fromUtf8(Deployment::chownProgram),
            QString::fromUtf8(Deployment::chmodProgram),     QString::fromUtf8(Deployment::syncProgram)};
}

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString appleScriptEscaped(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
    return escaped;
}

QString adminScript(const QUrl &staged, const QUrl &target, const QString &requirement, const AdminPrograms &programs)
{
    const QString folderPath = QFileInfo(path(target)).path();
    const auto beside = [&](const QString &prefix) {
        return folderPath + u'/' + FileOperations::uniqueName(prefix, QStringLiteral(".app"));
    };
    const QString holdPath = beside(QStringLiteral(".Ombrel-incoming-"));
    const QString folder = shellQuoted(folderPath);
    const QString hold = shellQuoted(holdPath);
    // Named in the order of copies moved aside, so the next start knows the
    // last one if the script is cut short before its removal.
    const QString backup = shellQuoted(folderPath + u'/' + Leftovers::outgoingName(folderPath));
    const QString removing = shellQuoted(beside(QStringLiteral(".Ombrel-removing-")));
    const QString source = shellQuoted(path(staged));
    const QString destination = shellQuoted(path(target));
    const QString inlineRequirement = shellQuoted(u'=' + requirement);
    const QString mv = shellQuoted(programs.mv);
    const QString rm = shellQuoted(programs.rm);
    const QString codesign = shellQuoted(programs.codesign);
    const QString exchange = shellQuoted(programs.exchange);
    const QString ditto = shellQuoted(programs.ditto);
    const QString mkdir = shellQuoted(programs.mkdir);
    const QString chown = shellQuoted(programs.chown);
    const QString chmod = shellQuoted(programs.chmod);
    const QString sync = shellQuoted(programs.sync);
    // The copy is made inside a folder that only the administrator may
    // enter, reached through the working folder once it is known to be the
    // one just made beside the target: nobody else can reach into the copy,
    // so the tree that is checked is the tree that is placed. The new copy is
    // the working folder from its check on, so that "[ . -ef TARGET ]" tells
    // whether it has reached the target, whatever the exchange reported, and
    // "../Ombrel.app" names it until then. The old copy aside is renamed to
    // the removing name before its removal starts. restore, whatever step was
    // reached: the old copy back at the target if nothing is there, then
    // every other copy removed (the old one aside is kept if it could not go
    // back); signals are ignored meanwhile, so that it runs to its end.
    const QString discardBackup =
        "[ ! -e " + backup + " ] || { " + mv + ' ' + backup + ' ' + removing + " && " + rm + " -rf " + removing + "; }";
    const QStringList lines = {
        "restore() { trap '' HUP INT TERM; if [ -e " + destination + " ] || { [ -e " + backup + " ] && " + mv + ' '
            + backup + ' ' + destination + "; }; then " + discardBackup + "; fi; " + rm + " -rf " + hold + ' '
            + removing + "; }",
        "trap 'restore; exit 6' HUP INT TERM",
        mkdir + " -m 700 " + hold + " || exit 2",
        "cd -P " + hold + " && [ .. -ef " + folder + " ] && [ -O . ] && " + ditto + " --noqtn " + source
            + " Ombrel.app && [ -d Ombrel.app ] && [ ! -h Ombrel.app ] && " + chown + " -R --reference=" + folder
            + " Ombrel.app && " + chmod + " -R go-w Ombrel.app || { restore; exit 2; }",
        "cd -P Ombrel.app && " + codesign + " --verify --strict --deep -R " + inlineRequirement
            + " . || { restore; exit 3; }",
        "if [ -e " + destination + " ]; then " + exchange + " ../Ombrel.app " + destination + "; fi",
        "[ . -ef " + destination + " ] || [ ! -e " + destination + " ] || " + mv + ' ' + destination + ' ' + backup
            + " || { restore; exit 4; }",
        "[ . -ef " + destination + " ] || " + mv + " ../Ombrel.app " + destination + " || { restore; exit 5; }",
        sync + ' ' + folder + " || exit 7",
        discardBackup,
        rm + " -rf " + hold,
    };
    return lines.join(u'\n');
}

QString appleScriptSource(const QString &script, const QString &prompt)
{
    return QStringLiteral("do shell script \"") + appleScriptEscaped(script) + QStringLiteral("\" with prompt \"")
           + appleScriptEscaped(prompt) + QStringLiteral("\" with administrator privileges");
}

QCoro::Task<> placeAsAdministrator(QUrl staged, QUrl target, AdminPrograms programs, Answered answered,
                                   std::stop_token stop)
{
    const QString script = adminScript(staged, target, AppInstall::requirement(), programs);
    const QString source = appleScriptSource(script, InstallerStrings::current().installer.adminPrompt);

    const std::optional<AppleScript> appleScript = AppleScript::fromSource(source);
    auto checking = Tasks::background([programs] { return onlyAdministratorMayChange(programs); });
    const bool onlyAdministrator = co_await checking;
    if (!appleScript || !onlyAdministrator) {
        answered(Answer::failed);
        throw AppInstall::Error(AppInstall::Failure::replace);
    }
    // The prompt may be up for minutes: it is waited for off the GUI thread.
    // What is at the target decides the answer, not the script's status: a
    // signal may end the script after the new copy got in.
    const QString targetPath = path(target);
    auto executing = Tasks::background([appleScript, elevation = programs.elevation, targetPath, stop] {
        const std::optional<Identity> before = identityOf(targetPath);
        Ending ending;
        try {
            ending.error = appleScript->execute(elevation, stop);
        } catch (const CancellationError &) {
            ending.stopped = true;
        }
        const std::optional<Identity> after = identityOf(targetPath);
        ending.placed = after && after != before;
        return ending;
    });
    const Ending ending = co_await executing;
    if (ending.placed) {
        answered(Answer::allowed);
        co_return;
    }
    if (ending.stopped)
        throw CancellationError();
    if (ending.error && ending.error->number == AppleScript::userCancelled) {
        answered(Answer::declined);
        throw NotAllowed{};
    }
    answered(Answer::failed);
    throw AppInstall::Error(AppInstall::Failure::replace);
}

} // namespace Placement
