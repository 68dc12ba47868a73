#include "app/InstallerDelegate.h"

#include "app/DarkAppearance.h"
#include "app/InstallerWindow.h"
#include "platform/system/ReduceMotion.h"
#include "runtime/Tasks.h"
#include "texts/InstallerStrings.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <cstdio>
#include <stdexcept>

namespace {

void endEventLoop()
{
    QCoreApplication::exit(0);
}

// What an asynchronous operation gives when the live side is not there.
template <typename T>
QCoro::Task<T> unavailable()
{
    throw std::runtime_error("the installer's live side is not available");
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T();
}

} // namespace

InstallerDelegate::InstallerDelegate(LiveSource live, std::function<void()> end) : m_source(std::move(live))
{
    // Linked, the live side is there from the start, as the analytics client
    // and its identifier are.
    if (!m_source.load)
        m_live = m_source.make();
    m_termination = std::make_unique<Termination>([this] { return analytics(); },
                                                  end ? std::move(end) : &endEventLoop);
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
        if (weak)
            weak->goLive();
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
    if (!m_source.load)
        liveWork();
    // Each operation goes to the live one, made when first asked for.
    const QPointer<InstallerDelegate> weak(this);
    const auto live = [weak]() -> const Installer::Work * { return weak ? weak->liveWork() : nullptr; };
    Installer::Work work;
    work.release = [live](std::stop_token stop) {
        const Installer::Work *w = live();
        return w ? w->release(std::move(stop)) : unavailable<Installer::Release>();
    };
    work.isInstalled = [live](QString latestVersion) {
        const Installer::Work *w = live();
        return w ? w->isInstalled(std::move(latestVersion)) : unavailable<bool>();
    };
    work.download = [live](QUrl imageURL, std::function<void(qint64, qint64)> progress,
                           std::function<void()> reconnecting, std::stop_token stop) {
        const Installer::Work *w = live();
        return w ? w->download(std::move(imageURL), std::move(progress), std::move(reconnecting), std::move(stop))
                 : unavailable<QUrl>();
    };
    work.install = [live](QUrl imageFile, Installer::Release release, std::function<void(double)> progress,
                          std::function<void(Placement::Answer)> answered, std::stop_token stop) {
        const Installer::Work *w = live();
        return w ? w->install(std::move(imageFile), std::move(release), std::move(progress), std::move(answered),
                              std::move(stop))
                 : unavailable<void>();
    };
    work.open = [live] {
        if (const Installer::Work *w = live())
            w->open();
    };
    work.trash = [live] {
        if (const Installer::Work *w = live())
            w->trash();
    };
    work.quit = [weak] {
        if (weak)
            weak->terminate();
    };
    work.track = [live](InstallerAnalytics::Event event, InstallerAnalytics::Details details) {
        if (const Installer::Work *w = live())
            w->track(event, std::move(details));
    };
    work.keepLanguage = [live](InstallerLanguage language) {
        if (const Installer::Work *w = live())
            w->keepLanguage(language);
    };
    return work;
}

const Installer::Work *InstallerDelegate::liveWork()
{
    if (m_liveWork || m_liveFailed)
        return m_liveWork ? &*m_liveWork : nullptr;
    try {
        if (m_source.load)
            m_source.load();
        if (!m_live)
            m_live = m_source.make();
        if (!m_live)
            throw std::runtime_error("the installer's live side could not be made");
        const QPointer<InstallerDelegate> weak(this);
        m_liveWork = m_live->work([weak] {
            if (weak)
                weak->terminate();
        });
    } catch (const std::exception &error) {
        m_liveFailed = true;
        std::fprintf(stderr, "ombrel-installer: %s\n", error.what());
    }
    return m_liveWork ? &*m_liveWork : nullptr;
}

QCoro::Task<> InstallerDelegate::goLive()
{
    const QPointer<InstallerDelegate> alive(this);
    if (m_source.load && !m_liveWork) {
        try {
            auto loading = Tasks::background(m_source.load);
            co_await loading;
        } catch (...) {
            // Said when the live side is asked for, just below.
        }
        if (!alive)
            co_return;
    }
    // "opened" once per run, once the window is on the screen. The flag is
    // set as the event goes, so a flow started before this point still sends
    // it, and a frame that never comes does not swallow it.
    if (!liveWork() || !m_installer || m_installer->opened())
        co_return;
    m_installer->setOpened(true);
    m_installer->work().track(InstallerAnalytics::Event::opened, {});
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
