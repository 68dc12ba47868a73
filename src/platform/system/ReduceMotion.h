#pragma once
// Whether the user asked the desktop to reduce motion. Read from GNOME's
// org.gnome.desktop.interface enable-animations (false means reduce motion)
// when that setting exists, and watched while the program runs; false when
// there is no such setting. Nothing but the desktop's setting decides it:
// tests and screenshots set that setting (in GSettings' in-memory backend).
// GUI thread only.

#include <QObject>

class ReduceMotion : public QObject {
    Q_OBJECT

public:
    // The one reader of the program, made on first use; it reads the
    // desktop's setting then, unless the read was put off.
    static ReduceMotion &shared();

    // Puts the desktop's setting off until readDesktop(): meanwhile the
    // answer is false. For a start-up whose first frame has nothing moving
    // in it.
    static void putOffDesktopRead();
    // Reads the desktop's setting now and follows its changes (once; later
    // calls do nothing); a different answer is announced with changed().
    void readDesktop();

    bool enabled() const { return m_desktop; }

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
};
