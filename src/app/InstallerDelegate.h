#pragma once
// The application delegate: made before the event loop runs; once launching
// has finished it builds the model on the live operations and the window, and
// after the window's first frame the menu; it keeps the window's title and
// the menu in the current language, reports the launch once, and answers
// every request to end the program.
//
// The live side (the analytics client on the installed application's
// defaults, and the operations) comes from a LiveSource. A linked one is made
// by the constructor. A loaded one is loaded on a worker once the first frame
// is on the screen and made on the GUI thread then, or at once when an
// operation is asked for before that; "opened" goes out once it is there.

#include "app/Termination.h"
#include "core/Installer.h"
#include "live/Live.h"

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
    explicit InstallerDelegate(LiveSource live, std::function<void()> end = {});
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
    // The live side's analytics client; none until the live side is made.
    const InstallerAnalytics::Client *analytics() const { return m_live ? &m_live->analytics() : nullptr; }
    QMenuBar *mainMenu() const { return m_mainMenu.get(); }
    // The menu's Quit command (also reachable by its shortcut in the window);
    // until the menu is built, the window's own.
    QAction *quitCommand() const;
    bool quitting() const { return m_termination->quitting(); }

private:
    void setMainMenu(std::unique_ptr<QMenuBar> menu);
    // The live operations, made on first use; none when the live side
    // cannot be loaded (said once on the standard error).
    const Installer::Work *liveWork();
    // Brings in the live side off the GUI thread, then reports the launch.
    QCoro::Task<> goLive();

    LiveSource m_source;
    std::unique_ptr<Live> m_live;
    std::optional<Installer::Work> m_liveWork;
    bool m_liveFailed = false;
    std::unique_ptr<Termination> m_termination;
    std::unique_ptr<Installer> m_installer;
    std::unique_ptr<InstallerWindow> m_window;
    std::unique_ptr<QMenuBar> m_mainMenu;
    // The window's Quit command from launch until the menu is built.
    QAction *m_launchQuit = nullptr;
    QMetaObject::Connection m_watching;
};
