/*
 * Holds the model's state changes and the pure rules that turn a phase or a caught exception into
 * what the window and analytics use. The setters store a value and then emit it, while the static
 * functions read only their arguments, so they can be called without a model. A failed flow's
 * exception is read two ways: reason gives the analytics text and problem gives the kind of
 * failure, which isVerification then sorts into check failures and the rest.
 */
#include "core/Installer.h"

#include "deployment/Deployment.h"
#include "platform/net/URLError.h"
#include "runtime/ContinuousClock.h"

#include <algorithm>

// Goes through allSteps rather than casting, so a number outside the enum gives none: 1 is
// install, 3 is nothing.
std::optional<Installer::Step> Installer::stepFromRawValue(int raw)
{
    for (Step step : allSteps)
        if (rawValue(step) == raw)
            return step;
    return std::nullopt;
}

QUrl Installer::siteURL()
{
    return QUrl(QString::fromUtf8(Deployment::siteOrigin));
}

Installer::Installer(Work work, QObject *parent)
    : QObject(parent),
      m_language(InstallerLanguage::current()),
      m_work(std::move(work)),
      m_clock(&ContinuousClock::nowMilliseconds)
{
}

Installer::~Installer()
{
    // A flow still waiting for an operation must not outlive the model unnoticed:
    // stopping it ends a running download at once.
    if (m_running)
        m_running->cancel();
}

void Installer::setLanguage(InstallerLanguage language)
{
    m_language = language;
    emit languageChanged(m_language);
}

void Installer::setPhase(Phase phase)
{
    // Stored before the signal, so a directly connected slot that calls phase() already sees the
    // new value.
    m_phase = std::move(phase);
    emit phaseChanged(m_phase);
}

int Installer::percent(const Phase &phase)
{
    if (phase.is<Phase::installing>() || phase.is<Phase::done>())
        return 100;
    // The total is 0 while unknown, and this test keeps it out of the division.
    if (const auto *downloading = phase.as<Phase::downloading>(); downloading && downloading->total > 0) {
        // The conversion below truncates: 199 of 200 bytes is 99.5 and reports 99.
        const double value = double(downloading->received) / double(downloading->total) * 100.0;
        // A report beyond its own total would not fit the integer; keep it a percentage.
        return int(std::clamp(value, 0.0, 100.0));
    }
    return 0;
}

Installer::Step Installer::step(const Phase &phase, Step failedAt)
{
    if (phase.is<Phase::installing>())
        return Step::install;
    if (phase.is<Phase::done>())
        return Step::open;
    // A failed phase does not record where it happened, so the caller has to supply the step.
    if (phase.is<Phase::failed>())
        return failedAt;
    return Step::download;
}

std::optional<QUrl> Installer::httpsURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    if (url.scheme().isEmpty())
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    if (url.scheme().toLower() != QLatin1String("https"))
        return std::nullopt;
    return url;
}

QUrl Installer::diskImageURL() const
{
    if (m_release)
        if (const auto url = httpsURL(m_release->url))
            return *url;
    return siteURL();
}

QString Installer::reason(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("other");
    try {
        // Rethrowing is the way to reach the type behind an exception_ptr; the handlers below then
        // sort it.
        std::rethrow_exception(error);
    } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
        return AppInstall::rawValue(failure);
    } catch (const Placement::NotAllowed &) {
        return QStringLiteral("not_allowed");
    } catch (const URLError &network) {
        // The code becomes part of the text, so a code of 5 gives network_5.
        return QStringLiteral("network_") + QString::number(network.code());
    } catch (...) {
        return QStringLiteral("other");
    }
}

Installer::Problem Installer::problem(std::exception_ptr error)
{
    if (!error)
        return Problem::replace;
    try {
        std::rethrow_exception(error);
    } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
        switch (failure) {
        case AppInstall::Failure::download: return Problem::download;
        case AppInstall::Failure::unverified: return Problem::unverified;
        case AppInstall::Failure::mount: return Problem::replace;
        case AppInstall::Failure::notOurs: return Problem::notOurs;
        // An older copy shares notOurs, so isVerification counts it as a failed check, unlike a
        // mount failure.
        case AppInstall::Failure::older: return Problem::notOurs;
        case AppInstall::Failure::replace: return Problem::replace;
        }
        return Problem::replace;
    } catch (const Placement::NotAllowed &) {
        return Problem::notAllowed;
    } catch (...) {
        // A URLError also ends here as replace, although reason names it as a network failure.
        return Problem::replace;
    }
}

bool Installer::isVerification(Problem problem)
{
    // No default: a new kind of problem must say where it belongs.
    switch (problem) {
    case Problem::unverified:
    case Problem::notOurs:
        return true;
    case Problem::offline:
    case Problem::download:
    case Problem::replace:
    case Problem::notAllowed:
        return false;
    }
    return false;
}
