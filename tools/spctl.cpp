// spctl: the execution assessment of a bundle.
//
//   spctl --assess|-a --type|-t execute BUNDLE
//
// Accepts (exit 0) a bundle whose signature is valid, chains to a trust
// anchor of the deployment and carries the Developer ID markers; rejects
// (exit 3) anything else. Exit 2 on a usage error. OMBREL_TRUST_ANCHORS, when
// set, names a copy of the anchors to read instead, for tests that run a copy
// of this program as a user who cannot reach the build's own.

#include "CommandLine.h"
#include "platform/signing/CodeSignature.h"

#include <QFile>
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
    const QCommandLineOption assess(QStringList{QStringLiteral("a"), QStringLiteral("assess")});
    const QCommandLineOption type(QStringList{QStringLiteral("t"), QStringLiteral("type")}, {}, QStringLiteral("type"));
    QCommandLineParser parser;
    if (!CommandLine::parse(parser, {assess, type}, CommandLine::arguments(argc, argv)) || !parser.isSet(assess)
        || parser.value(type) != QLatin1String("execute") || parser.positionalArguments().size() != 1)
        return usage();
    const QString bundle = parser.positionalArguments().first();

    const QByteArray copy = qgetenv("OMBREL_TRUST_ANCHORS");
    const QString anchors = copy.isEmpty() ? CodeSignature::defaultAnchors() : QFile::decodeName(copy);
    try {
        CodeSignature::assessExecution(bundle, anchors);
    } catch (const SigningError &problem) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(bundle), qPrintable(problem.reason()));
        return 3;
    }
    return 0;
}
