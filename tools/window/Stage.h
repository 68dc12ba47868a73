#pragma once
// Puts a real Installer model into any phase through its own operations:
// stand-in operations answer as scripted (a release, progress reports, a
// failure) and then hold, so the model rests in the phase asked for. Used by
// the screenshot tool, the window's tests and its benchmark.

#include "core/Installer.h"

#include <QString>

#include <memory>
#include <optional>

class Stage {
public:
    // A phase with what it takes to get there: the step a failure happens at
    // and the size of the downloaded image.
    struct Target {
        Installer::Phase phase;
        Installer::Step failedAt = Installer::Step::install;
        qint64 imageSize = 48'000'000;
    };

    // Reads "welcome", "asking", "downloading:12345678/48000000",
    // "downloading:reconnecting", "downloading:R/T:reconnecting",
    // "installing:0.5", "done", "done:alreadyThere", "failed:notOurs@install",
    // "cancelled", "language"; none for anything else.
    static std::optional<Target> parse(const QString &text);

    Stage();
    ~Stage();

    Installer &model() { return *m_model; }

    // Sets the program-wide language and the model's, as the picker does.
    void setLanguage(InstallerLanguage language);

    // Drives the model from its first phase to the target; false (with the
    // reason in error) when the model cannot get there.
    bool reach(const Target &target, QString *error = nullptr);

    // One progress report of the held download, as the session makes it.
    void reportDownload(qint64 received, qint64 total);

private:
    struct Script;
    std::shared_ptr<Script> m_script;
    std::unique_ptr<Installer> m_model;
};
