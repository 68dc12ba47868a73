#pragma once
// Every text the installer shows, one record per interface language. The
// records are rows of the language table, and both lookups read that table
// (texts/LanguageTable.cpp).

#include <QString>

class InstallerLanguage;

struct InstallerStrings {
    // Joins received and total megabytes (already decimal texts) into the
    // download row's note.
    using Formatter = QString (*)(const QString &received, const QString &total);

    struct Installer {
        QString windowTitle;
        QString languageTitle;
        QString languageLine;
        QString next;
        QString quit;
        QString stepDownload;
        QString stepCheck;
        QString stepCopy;
        QString agreement;
        QString requirement;
        QString install;
        QString cancel;
        QString moveToTrash;
        QString openApp;
        QString diskImage;
        QString tryAgain;
        QString welcomeTitle;
        QString workingTitle;
        QString upToDate;
        QString ready;
        QString cancelledTitle;
        QString failedTitle;
        QString welcomeLine;
        QString workingLine;
        QString doneLine;
        QString cancelledLine;
        QString reconnecting;
        QString offline;
        QString downloadFailed;
        QString unverified;
        QString notOurs;
        QString replace;
        QString notAllowed;
        QString tagline;
        QString adminPrompt;
        Formatter downloaded;
    };

    Installer installer;

    // The texts of the current language, looked up anew at every use.
    static const InstallerStrings &current();

    // The texts of one language (the same record every time).
    static const InstallerStrings &of(InstallerLanguage language);
};
