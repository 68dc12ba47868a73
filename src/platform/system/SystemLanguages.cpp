#include "platform/system/SystemLanguages.h"

#include <QLocale>

namespace SystemLanguages {

QStringList preferred()
{
    QStringList languages = QLocale::system().uiLanguages();
    // The POSIX "C" locale names no language at all.
    languages.removeIf([](const QString &tag) { return tag == QLatin1String("C") || tag.isEmpty(); });
    return languages;
}

} // namespace SystemLanguages
