#pragma once
// The application delegate: made before the event loop runs, it opens the
// installed application's defaults and the analytics client; once launching
// has finished it builds the live operations, the model and the window, and
// after the window's first frame the menu; it keeps the window's title and
// the menu in the current language, reports the launch once, and answers
// every request to end the program.

#include "analytics/InstallerAnalytics.h"
#include "app/AppSettings.h"
#include "app/Termination.h"
#include "core/Installer.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class InstallerWindow;
class QAction;
class QMenuBar;

class InstallerDelegate : public QObject {
public:
    static constexpr QRect windowFrame{0, 0, 760, 470};

    // end is what ending the program means; by default the event loop ends
    // with status 0.
    explicit InstallerDelegate(AppSettings settings = AppSettings::deployment(), std::function<void()> end = {});
    ~InstallerDelegate() override;

    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    Termination::Reply applicationShouldTerminate();
    // Asks the program to end; every way out comes through here.
    void terminate();

    // A new menu bar with the one Quit command, in the current language.
    std::unique_ptr<QMenuBar> makeMenu();
    // A new Quit command (Ctrl+Q) in the current language, owned by owner.
    QAction *makeQuitCommand(QObject *owner);
    Installer::Work makeWork();
    void languageDidChange();

    InstallerWindow *window() const { return m_window.get(); }
    Installer *installer() const { return m_installer.get(); }
    InstallerAnalytics::Client &analytics() const { return *m_analytics; }
    QMenuBar *mainMenu() const { return m_mainMenu.get(); }
    // The menu's Quit command (also reachable by its shortcut in the window);
    // until the menu is built, the window's own.
    QAction *quitCommand() const;
    const QString &server() const { return m_settings.server; }
    const QUrl &applications() const { return m_settings.applications; }
    bool quitting() const { return m_termination->quitting(); }

private:
    void setMainMenu(std::unique_ptr<QMenuBar> menu);

    AppSettings m_settings;
    std::unique_ptr<InstallerAnalytics::Client> m_analytics;
    std::unique_ptr<Termination> m_termination;
    std::unique_ptr<Installer> m_installer;
    std::unique_ptr<InstallerWindow> m_window;
    std::unique_ptr<QMenuBar> m_mainMenu;
    // The window's Quit command from launch until the menu is built.
    QAction *m_launchQuit = nullptr;
    QMetaObject::Connection m_watching;
};
