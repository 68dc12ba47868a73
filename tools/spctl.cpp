// spctl: the execution assessment of a bundle.
//
//   spctl --assess|-a --type|-t execute BUNDLE
//
// Accepts (exit 0) a bundle whose signature is valid, chains to a trust
// anchor of the deployment and carries the Developer ID markers; rejects
// (exit 3) anything else. Exit 2 on a usage error.

#include "platform/signing/CodeSignature.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: spctl --assess --type execute BUNDLE\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    bool assess = false;
    QString type;
    QString bundle;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--assess") || argument == QLatin1String("-a")) {
            assess = true;
        } else if (argument == QLatin1String("--type") || argument == QLatin1String("-t")) {
            if (!type.isEmpty() || ++i >= arguments.size())
                return usage();
            type = arguments[i];
        } else if (argument.startsWith(u'-') || !bundle.isEmpty()) {
            return usage();
        } else {
            bundle = argument;
        }
    }
    if (!assess || type != QLatin1String("execute") || bundle.isEmpty())
        return usage();

    if (auto problem = CodeSignature::assessExecution(bundle)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(bundle), qPrintable(*problem));
        return 3;
    }
    return 0;
}
