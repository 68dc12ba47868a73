#pragma once
// Whether the user asked the desktop to reduce motion. Read from GNOME's
// org.gnome.desktop.interface enable-animations (false means reduce motion)
// when that setting exists, and watched while the program runs; false when
// there is no such setting. GUI thread only.

#include <QObject>

#include <optional>

class ReduceMotion : public QObject {
    Q_OBJECT

public:
    // The one reader of the program, made on first use; it reads the
    // desktop's setting then, unless the read was put off.
    static ReduceMotion &shared();

    // Puts the desktop's setting off until readDesktop(): meanwhile the
    // answer is the override, else false. For a start-up whose first frame
    // has nothing moving in it.
    static void putOffDesktopRead();
    // Reads the desktop's setting now and follows its changes (once; later
    // calls do nothing); a different answer is announced with changed().
    void readDesktop();

    bool enabled() const;

    // Stands in for the desktop's answer (tests, screenshots); nullopt goes
    // back to the desktop's.
    void setOverride(std::optional<bool> reduce);

signals:
    void changed(bool reduce);

private:
    ReduceMotion();
    ~ReduceMotion() override;
    void desktopChanged();
    bool desktopValue() const;

    struct Settings;
    Settings *m_settings = nullptr;
    bool m_read = false;
    bool m_desktop = false;
    std::optional<bool> m_override;
};
