#pragma once
// What the window derives from the model's state each time it is drawn: the
// screen's identity, the checklist's marks, whether Cancel can be pressed, the
// download row's note and the progress bar's fraction. Pure functions; the
// window evaluates them anew at every change of the model.

#include "core/Installer.h"
#include "window/Mark.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ScreenState {

// The screen's identity: "language-<code of the model's language>",
// "welcome", "installing" (asking, downloading, installing), "done", "failed"
// or "cancelled".
QString phaseKey(const Installer::Phase &phase, InstallerLanguage modelLanguage);

// The marks of the download, check and copy rows. failedAt is the step the
// model recorded for a failure.
Marks marks(const Installer::Phase &phase, Installer::Step failedAt);

// Cancel is shown on the working screens and may be pressed only while
// downloading; it never enables what its surroundings disabled.
bool cancelEnabled(const Installer::Phase &phase, bool inheritedEnabled = true);

// The note of the download row, in the current language.
std::optional<QString> downloadMeta(const Installer::Phase &phase, qint64 imageSize);

// Every note the download row can show on the screen of this phase, in the
// current language, so the row can keep room for the widest from the
// screen's first frame: on the working screen the reconnecting note, the
// progress with as many digits received as the total has and the image's
// size; elsewhere the phase's own note. A total not known yet, or of fewer
// than four digits, counts as four digits (an image below 10 GB).
QStringList possibleDownloadMetas(const Installer::Phase &phase, qint64 imageSize);

// The progress bar's value: downloading fills the first 70 per cent,
// installing the rest. Not clamped.
double barFraction(const Installer::Phase &phase);

} // namespace ScreenState
