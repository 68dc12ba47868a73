#include "pipeline/AdminPlacement.h"

#include "deployment/Deployment.h"
#include "pipeline/BundleChecks.h"
#include "platform/files/FileOperations.h"
#include "platform/system/AppleScript.h"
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

    const QStringList lines = {
        mv + " -f " + source + ' ' + incoming + " || exit 2",
        codesign + " --verify --strict --deep -R " + inlineRequirement + ' ' + incoming + " || { " + rm + " -rf "
            + incoming + "; exit 3; }",
        "if [ -e " + destination + " ]; then " + mv + ' ' + destination + ' ' + backup + " || { " + rm + " -rf "
            + incoming + "; exit 4; }; fi",
        "if ! " + mv + ' ' + incoming + ' ' + destination + "; then [ -e " + backup + " ] && " + mv + ' ' + backup
            + ' ' + destination + "; " + rm + " -rf " + incoming + "; exit 5; fi",
        rm + " -rf " + backup,
    };
    return lines.join(u'\n');
}

QString appleScriptSource(const QString &script, const QString &prompt)
{
    return QStringLiteral("do shell script \"") + appleScriptEscaped(script) + QStringLiteral("\" with prompt \"")
           + appleScriptEscaped(prompt) + QStringLiteral("\" with administrator privileges");
}

void placeAsAdministrator(const QUrl &staged, const QUrl &target, const Answered &answered)
{
    const QString script = adminScript(staged, target, AppInstall::requirement());
    const QString source = appleScriptSource(script, InstallerStrings::current().installer.adminPrompt);

    const std::optional<AppleScript> appleScript = AppleScript::fromSource(source);
    if (!appleScript) {
        answered(Answer::failed);
        throw AppInstall::Error(AppInstall::Failure::replace);
    }
    const std::optional<AppleScript::Error> error = appleScript->execute();
    if (!error) {
        answered(Answer::allowed);
        return;
    }
    if (error->number == AppleScript::userCancelled) {
        answered(Answer::declined);
        throw NotAllowed{};
    }
    answered(Answer::failed);
    throw AppInstall::Error(AppInstall::Failure::replace);
}

} // namespace Placement
