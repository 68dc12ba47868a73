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

#include "platform/signing/CodeRequirement.h"
#include "platform/signing/CodeSignature.h"
#include "platform/signing/SignedData.h"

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
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    bool force = false, deep = false, strict = false, verify = false;
    std::optional<QString> identity;
    std::optional<QString> requirement;
    QString bundle;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--force") || argument == QLatin1String("-f")) {
            force = true;
        } else if (argument == QLatin1String("--deep")) {
            deep = true;
        } else if (argument == QLatin1String("--strict")) {
            strict = true;
        } else if (argument == QLatin1String("--verify") || argument == QLatin1String("-v")) {
            verify = true;
        } else if (argument == QLatin1String("--sign") || argument == QLatin1String("-s")) {
            if (identity || ++i >= arguments.size())
                return usage();
            identity = arguments[i];
        } else if (argument.startsWith(QLatin1String("-R"))) {
            if (requirement)
                return usage();
            QString value = argument.mid(2);
            if (value.isEmpty()) {
                if (++i >= arguments.size())
                    return usage();
                value = arguments[i];
            } else if (!value.startsWith(u'=')) {
                return usage();
            }
            requirement = value;
        } else if (argument.startsWith(u'-') || !bundle.isEmpty()) {
            return usage();
        } else {
            bundle = argument;
        }
    }
    if (bundle.isEmpty() || verify == identity.has_value())
        return usage();

    if (identity) {
        if (strict || requirement)
            return usage();
        QString error;
        const auto loaded = SignedData::Identity::load(*identity, &error);
        if (!loaded) {
            report(*identity, error);
            return 1;
        }
        if (auto failure = CodeSignature::sign(bundle, *loaded, force, deep)) {
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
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
    if (auto problem = CodeSignature::checkValidity(*code, flags, nullptr)) {
        report(bundle, *problem);
        return 1;
    }
    if (parsed) {
        if (auto problem = CodeSignature::checkValidity(*code, flags, &*parsed)) {
            report(bundle, *problem);
            return 3;
        }
    }
    return 0;
}
