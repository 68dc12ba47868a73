#include "pipeline/AdminPlacement.h"

#include "deployment/Deployment.h"
#include "pipeline/BundleChecks.h"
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
// could act as the administrator.
bool onlyAdministratorMayChange(const AdminPrograms &programs)
{
    const QString scriptPrograms[] = {programs.mv, programs.rm, programs.codesign, programs.exchange};
    return std::all_of(std::begin(scriptPrograms), std::end(scriptPrograms),
                       &FileOwnership::onlyAdministratorMayChange);
}

// How the script ended, and whether the new copy is at the target then.
struct Ending {
    std::optional<AppleScript::Error> error;
    bool stopped = false;
    bool placed = false;
};

} // namespace

AdminPrograms AdminPrograms::deployment()
{
    return {QString::fromUtf8(Deployment::elevationProgram), QString::fromUtf8(Deployment::mvProgram),
            QString::fromUtf8(Deployment::rmProgram), QString::fromUtf8(Deployment::codesignProgram),
            QString::fromUtf8(Deployment::exchangeProgram)};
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
    const QString folder = QFileInfo(path(target)).path();
    const QString incoming =
        shellQuoted(folder + u'/' + FileOperations::uniqueName(QStringLiteral(".Ombrel-incoming-"), QStringLiteral(".app")));
    const QString backup =
        shellQuoted(folder + u'/' + FileOperations::uniqueName(QStringLiteral(".Ombrel-outgoing-"), QStringLiteral(".app")));
    const QString source = shellQuoted(path(staged));
    const QString destination = shellQuoted(path(target));
    const QString inlineRequirement = shellQuoted(u'=' + requirement);
    const QString mv = shellQuoted(programs.mv);
    const QString rm = shellQuoted(programs.rm);
    const QString codesign = shellQuoted(programs.codesign);
    const QString exchange = shellQuoted(programs.exchange);
    // The new copy is the script's working folder from its check on, so that
    // "[ . -ef TARGET ]" tells whether it has reached the target, whatever
    // the exchange reported. restore, whatever step was reached: the old
    // copy back at the target if nothing is there, then every other copy
    // removed (the old one aside is kept if it could not go back); signals
    // are ignored meanwhile, so that it runs to its end.
    const QStringList lines = {
        "restore() { trap '' HUP INT TERM; if [ -e " + destination + " ] || { [ -e " + backup + " ] && " + mv + ' '
            + backup + ' ' + destination + "; }; then " + rm + " -rf " + incoming + ' ' + backup + "; else " + rm
            + " -rf " + incoming + "; fi; }",
        "trap 'restore; exit 6' HUP INT TERM",
        mv + " -f " + source + ' ' + incoming + " || exit 2",
        "cd -P " + incoming + " && " + codesign + " --verify --strict --deep -R " + inlineRequirement + ' ' + incoming
            + " || { restore; exit 3; }",
        "if [ -e " + destination + " ]; then " + exchange + ' ' + incoming + ' ' + destination + "; fi",
        "[ . -ef " + destination + " ] || [ ! -e " + destination + " ] || " + mv + ' ' + destination + ' ' + backup
            + " || { restore; exit 4; }",
        "[ . -ef " + destination + " ] || " + mv + ' ' + incoming + ' ' + destination + " || { restore; exit 5; }",
        rm + " -rf " + incoming + ' ' + backup,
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
