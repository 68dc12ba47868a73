#pragma once
// The one way out of the program. Every request to end it (the window's
// close button, the window manager, the Quit command, the done screen, the
// session ending) comes here: the model reports an early close unless the
// install is done, its running flow is stopped, and the flow's tidying up (a
// stopped install's copies, mount and image, its child programs),
// analytics requests still in flight and settings still being written get a
// short time to end before the program ends. A request is never refused.

#include "analytics/InstallerAnalytics.h"
#include "core/Installer.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class Termination : public QObject {
public:
    enum class Reply { now, later };

    // The longest wait for the flow, analytics and settings, and the pause
    // between two looks.
    static constexpr std::chrono::milliseconds grace{1500};
    static constexpr std::chrono::milliseconds poll{50};

    // The analytics client whose requests are waited for; none while there
    // is none yet (nothing has been sent then).
    using Analytics = std::function<const InstallerAnalytics::Client *()>;

    // end is called once, when the program is to end.
    Termination(Analytics analytics, std::function<void()> end, QObject *parent = nullptr);
    Termination(const InstallerAnalytics::Client &analytics, std::function<void()> end, QObject *parent = nullptr)
        : Termination([&analytics] { return &analytics; }, std::move(end), parent)
    {
    }

    void setModel(Installer *model) { m_installer = model; }
    bool quitting() const { return m_quitting; }

    // The answer to a request: now, or later once the wait is over (which
    // then ends the program itself).
    Reply shouldTerminate();

    // Asks the program to end, and ends it when the answer is now.
    void terminate();

private:
    QCoro::Task<> waitForAnalytics();
    // Whether anything the wait covers is still going on.
    bool busy() const;
    void end();

    Analytics m_analytics;
    std::function<void()> m_end;
    QPointer<Installer> m_installer;
    bool m_quitting = false;
    bool m_ended = false;
};
