/*
 * Derives the screen's parts from the phase by testing its cases, keeping no state between calls.
 * The notes also read the current language, so they have to be asked for again when it changes.
 * downloadMeta gives the note to show now, while possibleDownloadMetas gives those the row must
 * have room for; both format sizes through megabytes().
 */
#include "window/ScreenState.h"

#include "texts/InstallerStrings.h"
#include "values/InstallProgress.h"

#include <algorithm>

namespace ScreenState {

using Phase = Installer::Phase;
using Problem = Installer::Problem;

QString phaseKey(const Phase &phase, InstallerLanguage modelLanguage)
{
    return std::visit(
        [&](const auto &value) -> QString {
            using Case = std::decay_t<decltype(value)>;
            // The code is part of the key, so choosing another language gives the language screen
            // a new identity, while the three working phases share one key and stay one screen.
            if constexpr (std::is_same_v<Case, Phase::language>)
                return QStringLiteral("language-") + modelLanguage.rawValue();
            else if constexpr (std::is_same_v<Case, Phase::welcome>)
                return QStringLiteral("welcome");
            else if constexpr (std::is_same_v<Case, Phase::asking> || std::is_same_v<Case, Phase::downloading> ||
                               std::is_same_v<Case, Phase::installing>)
                return QStringLiteral("installing");
            else if constexpr (std::is_same_v<Case, Phase::done>)
                return QStringLiteral("done");
            else if constexpr (std::is_same_v<Case, Phase::failed>)
                return QStringLiteral("failed");
            else
                return QStringLiteral("cancelled");
        },
        static_cast<const InstallerPhases::Variant &>(phase));
}

Marks marks(const Phase &phase, Installer::Step failedAt)
{
    using enum Mark;
    if (phase.is<Phase::asking>() || phase.is<Phase::downloading>())
        return {now, todo, todo};
    if (const auto *installing = phase.as<Phase::installing>()) {
        // Not-a-number fails the comparison and counts as copying.
        if (AppInstall::copyBegins > installing->fraction)
            return {done, now, todo};
        // A fraction equal to copyBegins already counts as copying.
        return {done, done, now};
    }
    if (phase.is<Phase::done>())
        return {done, done, done};
    if (const auto *failed = phase.as<Phase::failed>()) {
        // The pointer named failed hides the enumerator here, hence Mark::failed.
        if (failedAt == Installer::Step::download)
            return {Mark::failed, todo, todo};
        // failedAt only singles out the download; the problem itself tells a failed check from a
        // failed copy.
        if (Installer::isVerification(failed->problem))
            return {done, Mark::failed, todo};
        return {done, done, Mark::failed};
    }
    return {todo, todo, todo};
}

bool cancelEnabled(const Phase &phase, bool inheritedEnabled)
{
    return inheritedEnabled && phase.is<Phase::downloading>();
}

namespace {

QString megabytes(qint64 bytes)
{
    // Decimal megabytes, with the remainder dropped: 12,999,999 bytes give 12.
    return QString::number(bytes / 1'000'000);
}

std::optional<QString> sizeNote(qint64 imageSize)
{
    // A size of 0 or less gives no note.
    if (imageSize > 0)
        return megabytes(imageSize) + QStringLiteral(" MB");
    return std::nullopt;
}

} // namespace

std::optional<QString> downloadMeta(const Phase &phase, qint64 imageSize)
{
    if (const auto *downloading = phase.as<Phase::downloading>()) {
        const auto &texts = InstallerStrings::current().installer;
        // Reconnecting goes before the counts, even when the total is known.
        if (downloading->reconnecting)
            return texts.reconnecting;
        if (downloading->total > 0)
            return texts.downloaded(megabytes(downloading->received), megabytes(downloading->total));
        return std::nullopt;
    }
    if (phase.is<Phase::installing>())
        return sizeNote(imageSize);
    // A copy that was already there gets no size note.
    if (const auto *done = phase.as<Phase::done>(); done && !done->alreadyThere)
        return sizeNote(imageSize);
    return std::nullopt;
}

QStringList possibleDownloadMetas(const Phase &phase, qint64 imageSize)
{
    // Outside the working phases the note can't change while the screen stays, so the present one
    // is enough. Asking shows no note itself but belongs to the working screen, so it reserves
    // room too.
    if (!phase.is<Phase::asking>() && !phase.is<Phase::downloading>() && !phase.is<Phase::installing>()) {
        const auto meta = downloadMeta(phase, imageSize);
        return meta ? QStringList{*meta} : QStringList{};
    }
    // The download's own total replaces the image size once it is known. 85,000,000 bytes make two
    // digits, which the minimum raises to four; 12,345 MB keep their five.
    qint64 total = imageSize;
    if (const auto *downloading = phase.as<Phase::downloading>(); downloading && downloading->total > 0)
        total = downloading->total;
    // Digits are all as wide as each other, so only their count matters.
    const QString digits(std::max(qsizetype(4), megabytes(std::max<qint64>(total, 0)).size()), u'0');
    const auto &texts = InstallerStrings::current().installer;
    return {texts.reconnecting, texts.downloaded(digits, digits), digits + QStringLiteral(" MB")};
}

double barFraction(const Phase &phase)
{
    if (const auto *downloading = phase.as<Phase::downloading>()) {
        // Half of the download gives 0.5 * 0.7 = 0.35. An unknown total leaves the bar at 0 and
        // avoids dividing by zero.
        if (downloading->total > 0)
            return double(downloading->received) / double(downloading->total) * 0.7;
        return 0;
    }
    if (const auto *installing = phase.as<Phase::installing>())
        return installing->fraction * (1 - 0.7) + 0.7;
    return 0;
}

} // namespace ScreenState
