/*
 * Turns an installer record into a list of name and text pairs, because C++ offers no way here to
 * walk the fields of a struct. The tests use the names to report a failing text and to find the
 * row that belongs to it. A field added to the record is covered only once it is listed here, and
 * the tests' expected count of 35 has to follow.
 */
#pragma once
// Every text of the installer's table with its field name, in the table's
// order, for the tests that go through all of them.

#include "texts/InstallerStrings.h"

#include <QString>

#include <utility>
#include <vector>

namespace TextFields {

// The names are string literals and stay valid for good; the texts are copies, so the list does
// not depend on the record's lifetime.
inline std::vector<std::pair<const char *, QString>> of(const InstallerStrings::Installer &s)
{
    return {
        {"windowTitle", s.windowTitle}, {"languageTitle", s.languageTitle}, {"languageLine", s.languageLine},
        {"next", s.next}, {"quit", s.quit}, {"stepDownload", s.stepDownload}, {"stepCheck", s.stepCheck},
        {"stepCopy", s.stepCopy}, {"agreement", s.agreement}, {"requirement", s.requirement},
        {"install", s.install}, {"cancel", s.cancel}, {"moveToTrash", s.moveToTrash}, {"openApp", s.openApp},
        {"diskImage", s.diskImage}, {"tryAgain", s.tryAgain}, {"welcomeTitle", s.welcomeTitle},
        {"workingTitle", s.workingTitle}, {"upToDate", s.upToDate}, {"ready", s.ready},
        {"cancelledTitle", s.cancelledTitle}, {"failedTitle", s.failedTitle}, {"welcomeLine", s.welcomeLine},
        {"workingLine", s.workingLine}, {"doneLine", s.doneLine}, {"cancelledLine", s.cancelledLine},
        {"reconnecting", s.reconnecting}, {"offline", s.offline}, {"downloadFailed", s.downloadFailed},
        {"unverified", s.unverified}, {"notOurs", s.notOurs}, {"replace", s.replace},
        {"notAllowed", s.notAllowed}, {"tagline", s.tagline}, {"adminPrompt", s.adminPrompt},
    };
}

} // namespace TextFields
