#include "pipeline/AdminPlacement.h"

#include "deployment/Deployment.h"
#include "pipeline/BundleChecks.h"
#include "platform/files/FileOperations.h"
#include "platform/system/AppleScript.h"
#include "runtime/Tasks.h"
#include "texts/InstallerStrings.h"

#include <QFileInfo>

namespace Placement {
namespace {

QString path(const QUrl &url)
{
    return url.toLocalFile();
}

QString program(const char *path)
{
    return shellQuoted(QString::fromUtf8(path));
}

} // namespace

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

QString adminScript(const QUrl &staged, const QUrl &target, const QString &requirement)
{
    const QString folder = QFileInfo(path(target)).path();
    const QString incoming =
        shellQuoted(folder + u'/' + FileOperations::uniqueName(QStringLiteral(".Ombrel-incoming-"), QStringLiteral(".app")));
    const QString backup =
        shellQuoted(folder + u'/' + FileOperations::uniqueName(QStringLiteral(".Ombrel-outgoing-"), QStringLiteral(".app")));
    const QString source = shellQuoted(path(staged));
    const QString destination = shellQuoted(path(target));
    const QString inlineRequirement = shellQuoted(u'=' + requirement);
    const QString mv = program(Deployment::mvProgram);
    const QString rm = program(Deployment::rmProgram);
    const QString codesign = program(Deployment::codesignProgram);
    const QString exchange = program(Deployment::exchangeProgram);

    // restore, whatever step was reached: the old copy back at the target if
    // nothing is there, then every other copy removed; signals are ignored
    // meanwhile, so that it runs to its end.
    const QStringList lines = {
        "restore() { trap '' HUP INT TERM; [ -e " + destination + " ] || [ ! -e " + backup + " ] || " + mv + ' '
            + backup + ' ' + destination + "; " + rm + " -rf " + incoming + ' ' + backup + "; }",
        "trap 'restore; exit 6' HUP INT TERM",
        mv + " -f " + source + ' ' + incoming + " || exit 2",
        codesign + " --verify --strict --deep -R " + inlineRequirement + ' ' + incoming + " || { restore; exit 3; }",
        "if [ -e " + destination + " ] && " + exchange + ' ' + incoming + ' ' + destination + "; then " + rm
            + " -rf " + incoming + "; exit; fi",
        "if [ -e " + destination + " ]; then " + mv + ' ' + destination + ' ' + backup
            + " || { restore; exit 4; }; fi",
        mv + ' ' + incoming + ' ' + destination + " || { restore; exit 5; }",
        rm + " -rf " + backup,
    };
    return lines.join(u'\n');
}

QString appleScriptSource(const QString &script, const QString &prompt)
{
    return QStringLiteral("do shell script \"") + appleScriptEscaped(script) + QStringLiteral("\" with prompt \"")
           + appleScriptEscaped(prompt) + QStringLiteral("\" with administrator privileges");
}

QCoro::Task<> placeAsAdministrator(QUrl staged, QUrl target, Answered answered, std::stop_token stop)
{
    const QString script = adminScript(staged, target, AppInstall::requirement());
    const QString source = appleScriptSource(script, InstallerStrings::current().installer.adminPrompt);

    const std::optional<AppleScript> appleScript = AppleScript::fromSource(source);
    if (!appleScript) {
        answered(Answer::failed);
        throw AppInstall::Error(AppInstall::Failure::replace);
    }
    // The prompt may be up for minutes: it is waited for off the GUI thread.
    auto executing = Tasks::background([appleScript, stop] { return appleScript->execute(stop); });
    const std::optional<AppleScript::Error> error = co_await executing;
    if (!error) {
        answered(Answer::allowed);
        co_return;
    }
    if (error->number == AppleScript::userCancelled) {
        answered(Answer::declined);
        throw NotAllowed{};
    }
    answered(Answer::failed);
    throw AppInstall::Error(AppInstall::Failure::replace);
}

} // namespace Placement
