// codesign: signs a bundle with this platform's bundle signature, or checks
// one.
//
//   codesign [--force|-f] [--deep] --sign|-s IDENTITY.p12 BUNDLE
//   codesign --verify|-v [--strict] [--deep] [-R=REQUIREMENT | -R =REQUIREMENT | -R FILE] BUNDLE
//
// IDENTITY.p12 holds the leaf's key, the leaf and its chain (empty
// password). A requirement after "=" is given inline; otherwise -R names a
// file holding it. Exit status: 0 done or valid, 1 invalid or failed,
// 2 usage, 3 the requirement is not satisfied.

#include "CommandLine.h"
#include "platform/signing/CodeRequirement.h"
#include "platform/signing/CodeSignature.h"
#include "platform/signing/SignedData.h"
#include "platform/signer/CodeSigner.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: codesign [--force] [--deep] --sign IDENTITY.p12 BUNDLE\n"
               "       codesign --verify [--strict] [--deep] [-R=REQUIREMENT] BUNDLE\n",
               stderr);
    return 2;
}

void report(const QString &bundle, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(bundle), qPrintable(text));
}

std::optional<QString> requirementText(const QString &argument)
{
    if (argument.startsWith(u'='))
        return argument.mid(1);
    QFile file(argument);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    // "-R=TEXT" is the requirement "=TEXT" (the "=" marks it as inline text,
    // not a file), so it is split off before the parser would drop the "=".
    QStringList arguments;
    for (const QString &argument : CommandLine::arguments(argc, argv)) {
        if (argument.startsWith(QLatin1String("-R")) && argument.size() > 2) {
            if (argument[2] != u'=')
                return usage();
            arguments << QStringLiteral("-R") << argument.mid(2);
        } else {
            arguments << argument;
        }
    }
    const QCommandLineOption forceOption(QStringList{QStringLiteral("f"), QStringLiteral("force")});
    const QCommandLineOption deepOption(QStringLiteral("deep"));
    const QCommandLineOption strictOption(QStringLiteral("strict"));
    const QCommandLineOption verifyOption(QStringList{QStringLiteral("v"), QStringLiteral("verify")});
    const QCommandLineOption signOption(QStringList{QStringLiteral("s"), QStringLiteral("sign")}, {}, QStringLiteral("identity"));
    const QCommandLineOption requirementOption(QStringLiteral("R"), {}, QStringLiteral("requirement"));
    QCommandLineParser parser;
    if (!CommandLine::parse(parser,
                            {forceOption, deepOption, strictOption, verifyOption, signOption, requirementOption},
                            arguments)
        || parser.positionalArguments().size() != 1)
        return usage();
    const bool force = parser.isSet(forceOption), deep = parser.isSet(deepOption),
               strict = parser.isSet(strictOption), verify = parser.isSet(verifyOption);
    const std::optional<QString> identity =
        parser.isSet(signOption) ? std::optional(parser.value(signOption)) : std::nullopt;
    const std::optional<QString> requirement =
        parser.isSet(requirementOption) ? std::optional(parser.value(requirementOption)) : std::nullopt;
    const QString bundle = parser.positionalArguments().first();
    if (bundle.isEmpty() || verify == identity.has_value())
        return usage();

    if (identity) {
        if (strict || requirement)
            return usage();
        try {
            CodeSigner::sign(bundle, SigningIdentity::load(*identity), force, deep);
        } catch (const SigningError &failure) {
            std::fprintf(stderr, "%s\n", qPrintable(failure.reason()));
            return 1;
        }
        return 0;
    }

    if (force)
        return usage();
    std::optional<CodeRequirement> parsed;
    if (requirement) {
        const auto text = requirementText(*requirement);
        if (text)
            parsed = CodeRequirement::parse(*text);
        if (!parsed) {
            report(bundle, QStringLiteral("invalid requirement"));
            return 1;
        }
    }
    const auto code = CodeSignature::StaticCode::at(bundle);
    if (!code) {
        report(bundle, QStringLiteral("No such file or directory"));
        return 1;
    }
    std::uint32_t flags = CodeSignature::enforceRevocationChecks;
    if (strict)
        flags |= CodeSignature::strictValidate;
    if (deep)
        flags |= CodeSignature::checkNestedCode;
    try {
        CodeSignature::checkValidity(*code, flags, parsed ? &*parsed : nullptr);
    } catch (const SigningError &problem) {
        report(bundle, problem.reason());
        return problem.code() == SigningError::requirementNotSatisfied ? 3 : 1;
    }
    return 0;
}
