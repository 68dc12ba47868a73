#pragma once
// The installer's one window: frameless, 760 × 470, dark, holding the
// installer view across all of it, with small close and minimise buttons of
// its own in the top-left corner and moved by dragging its background. A
// reader finds it as a window titled as it is, its own buttons first, then the
// view.

#include <QAbstractButton>
#include <QColor>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class Installer;
class InstallerView;

// A small round window button, drawn the way the platform's window buttons
// look in a dark title bar.
class WindowButton : public QAbstractButton {
public:
    WindowButton(QColor colour, QWidget *parent);
    QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QColor m_colour;
};

class InstallerWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize size{760, 470};
    static const QColor background;

    // closeRequested runs instead of closing, for every way of closing it.
    InstallerWindow(Installer &model, std::function<void()> closeRequested);

    InstallerView *view() const { return m_view; }
    WindowButton *closeButton() const { return m_close; }
    WindowButton *minimiseButton() const { return m_minimise; }

    // Places the window in the middle of its screen's available area.
    void center();

    // Runs once, right after the window's first frame has been painted;
    // several actions run in the order given.
    void afterFirstFrame(std::function<void()> action) { m_afterFirstFrame.push_back(std::move(action)); }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Names its own buttons in the window's language, with Qt's words.
    void nameButtons();

    Installer &m_model;
    InstallerView *m_view;
    WindowButton *m_close;
    WindowButton *m_minimise;
    std::function<void()> m_closeRequested;
    std::vector<std::function<void()>> m_afterFirstFrame;
    // Where the left button went down on the background, until it is
    // released or the window manager takes over the move.
    std::optional<QPoint> m_press;
    // The pointer's offset from the window's corner while the window follows
    // it itself (where the window manager cannot move it).
    std::optional<QPoint> m_dragOffset;
};
