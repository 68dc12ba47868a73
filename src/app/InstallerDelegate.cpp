#include "app/InstallerDelegate.h"

#include "app/DarkAppearance.h"
#include "app/InstallerWindow.h"
#include "app/LiveWork.h"
#include "platform/system/ReduceMotion.h"
#include "texts/InstallerStrings.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

void endEventLoop()
{
    QCoreApplication::exit(0);
}

} // namespace

InstallerDelegate::InstallerDelegate(AppSettings settings, std::function<void()> end)
    : m_settings(std::move(settings))
{
    std::optional<Defaults> suite = m_settings.defaults ? m_settings.defaults() : std::nullopt;
    UrlSession &session = m_settings.analyticsSession ? m_settings.analyticsSession() : UrlSession::shared();
    m_analytics = std::make_unique<InstallerAnalytics::Client>(std::move(suite), session, m_settings.captureEndpoint,
                                                               m_settings.projectKey);
    m_termination = std::make_unique<Termination>(*m_analytics, end ? std::move(end) : &endEventLoop);
}

InstallerDelegate::~InstallerDelegate()
{
    disconnect(m_watching);
}

void InstallerDelegate::applicationDidFinishLaunching()
{
    // The dark style first, so no other style is ever set up.
    DarkAppearance::apply();
    // Nothing moves in the first frame: the desktop's reduce-motion setting
    // is read after it.
    ReduceMotion::putOffDesktopRead();
    // The first text lookup: the current language is settled here, before
    // the model copies it.
    const QString title = InstallerStrings::current().installer.windowTitle;
    m_installer = std::make_unique<Installer>(makeWork());
    m_termination->setModel(m_installer.get());

    m_window = std::make_unique<InstallerWindow>(*m_installer, [this] { terminate(); });
    m_window->setWindowTitle(title);
    m_window->setGeometry(windowFrame);
    m_window->center();
    // The Quit command answers its shortcut in the window from the start;
    // the menu bar that also shows it is built after the first frame.
    m_launchQuit = makeQuitCommand(m_window.get());
    m_window->addAction(m_launchQuit);

    // The refresh runs on a later turn, after the new language is stored;
    // it reads the program-wide language, not the value handed over.
    const QPointer<InstallerDelegate> weak(this);
    m_watching = connect(m_installer.get(), &Installer::languageChanged, this, [weak](InstallerLanguage) {
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (weak)
                    weak->languageDidChange();
            },
            Qt::QueuedConnection);
    });

    // "opened" once per run, once the window is on the screen. The flag is
    // set as the event goes, so a flow started before the first frame still
    // sends it, and a frame that never comes does not swallow it.
    m_window->afterFirstFrame([weak] {
        if (!weak || !weak->m_installer || weak->m_installer->opened())
            return;
        weak->m_installer->setOpened(true);
        weak->m_installer->work().track(InstallerAnalytics::Event::opened, {});
    });
    m_window->afterFirstFrame([weak] {
        if (!weak)
            return;
        if (!weak->m_mainMenu)
            weak->setMainMenu(weak->makeMenu());
        ReduceMotion::shared().readDesktop();
    });
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

Termination::Reply InstallerDelegate::applicationShouldTerminate()
{
    return m_termination->shouldTerminate();
}

void InstallerDelegate::terminate()
{
    m_termination->terminate();
}

QAction *InstallerDelegate::makeQuitCommand(QObject *owner)
{
    auto *quit = new QAction(InstallerStrings::current().installer.quit, owner);
    quit->setObjectName(QStringLiteral("quitCommand"));
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    const QPointer<InstallerDelegate> weak(this);
    connect(quit, &QAction::triggered, owner, [weak] {
        if (weak)
            weak->terminate();
    });
    return quit;
}

std::unique_ptr<QMenuBar> InstallerDelegate::makeMenu()
{
    // Without a parent the bar goes to the desktop's global menu where there
    // is one, and shows nowhere where there is none.
    auto bar = std::make_unique<QMenuBar>(nullptr);
    QMenu *menu = bar->addMenu(InstallerStrings::current().installer.windowTitle);
    menu->addAction(makeQuitCommand(bar.get()));
    return bar;
}

Installer::Work InstallerDelegate::makeWork()
{
    const QPointer<InstallerDelegate> weak(this);
    return LiveWork::make(m_settings, *m_analytics, [weak] {
        if (weak)
            weak->terminate();
    });
}

void InstallerDelegate::languageDidChange()
{
    if (m_window)
        m_window->setWindowTitle(InstallerStrings::current().installer.windowTitle);
    setMainMenu(makeMenu());
}

QAction *InstallerDelegate::quitCommand() const
{
    if (m_mainMenu)
        return m_mainMenu->findChild<QAction *>(QStringLiteral("quitCommand"));
    return m_launchQuit;
}

void InstallerDelegate::setMainMenu(std::unique_ptr<QMenuBar> menu)
{
    // The window carries the Quit command too, so its shortcut works where no
    // menu bar is shown; the menu's command takes over from the one the
    // window had until the menu was built.
    if (m_window) {
        if (QAction *old = quitCommand())
            m_window->removeAction(old);
    }
    delete std::exchange(m_launchQuit, nullptr);
    m_mainMenu = std::move(menu);
    if (m_window) {
        if (QAction *quit = quitCommand())
            m_window->addAction(quit);
    }
}
