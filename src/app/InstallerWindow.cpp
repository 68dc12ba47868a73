#include "app/InstallerWindow.h"

#include "app/QtTranslations.h"
#include "core/Installer.h"
#include "window/Accessibility.h"
#include "window/InstallerView.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

const QColor InstallerWindow::background = QColor::fromRgbF(0.05f, 0.055f, 0.08f, 1.0f);

namespace {

QAccessibleInterface *accessibleWindow(const QString &className, QObject *object)
{
    if (className != QLatin1String("InstallerWindow") || !object)
        return nullptr;
    return Accessibility::inOrder(static_cast<QWidget *>(object), QAccessible::Window, [](QWidget *widget) {
        const auto *window = static_cast<InstallerWindow *>(widget);
        return QList<QWidget *>{window->closeButton(), window->minimiseButton(), window->view()};
    });
}

} // namespace

WindowButton::WindowButton(QColor colour, QWidget *parent) : QAbstractButton(parent), m_colour(colour)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    resize(sizeHint());
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_colour.darker(130), 0.5));
    painter.setBrush(isDown() ? m_colour.darker(120) : m_colour);
    painter.drawEllipse(disc);
    if (!underMouse())
        return;
    // The glyph shows only under the pointer, as on the platform's own buttons.
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = disc.center();
    const double r = 2.6;
    if (objectName() == QLatin1String("close")) {
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    } else {
        painter.drawLine(c + QPointF(-r - 0.6, 0), c + QPointF(r + 0.6, 0));
    }
}

InstallerWindow::InstallerWindow(Installer &model, std::function<void()> closeRequested)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_model(model),
      m_closeRequested(std::move(closeRequested))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleWindow);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFixedSize(size);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);

    m_view = new InstallerView(model, this);
    m_view->setGeometry(rect());

    // Where the platform's buttons stand in a full-size title bar: over the
    // brand panel, 20 from the left, centred 14 from the top.
    m_close = new WindowButton(QColor(0xff, 0x5f, 0x57), this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->move(20, 8);
    m_minimise = new WindowButton(QColor(0xfe, 0xbc, 0x2e), this);
    m_minimise->setObjectName(QStringLiteral("minimise"));
    m_minimise->move(40, 8);
    m_close->raise();
    m_minimise->raise();
    connect(m_close, &QAbstractButton::clicked, this, [this] { close(); });
    connect(m_minimise, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    nameButtons();
    connect(&model, &Installer::languageChanged, this, &InstallerWindow::nameButtons);
}

void InstallerWindow::nameButtons()
{
    // The words Qt's own window buttons are named with.
    m_close->setAccessibleName(QtTranslations::text(m_model.language(), "QMdiSubWindow", "Close"));
    m_minimise->setAccessibleName(QtTranslations::text(m_model.language(), "QMdiSubWindow", "Minimize"));
}

void InstallerWindow::center()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), size);
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

bool InstallerWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // An update request paints and flushes the window's picture to the screen.
    if (event->type() == QEvent::UpdateRequest && !m_afterFirstFrame.empty()) {
        for (const auto &action : std::exchange(m_afterFirstFrame, {}))
            action();
    }
    return handled;
}

void InstallerWindow::closeEvent(QCloseEvent *event)
{
    // Closing is a request to end the program; the window stays until it ends.
    event->ignore();
    if (m_closeRequested)
        m_closeRequested();
}

void InstallerWindow::mousePressEvent(QMouseEvent *event)
{
    // Presses on the background reach here: the controls take their own.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press alone is a click: the move waits until the pointer has
    // travelled a drag's distance, so the window manager never takes a click
    // (and with it the next key) for the start of a move.
    m_press = event->globalPosition().toPoint();
    m_dragOffset.reset();
    event->accept();
}

void InstallerWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_press)
        return QWidget::mouseMoveEvent(event);
    const QPoint pointer = event->globalPosition().toPoint();
    if (!m_dragOffset) {
        if ((pointer - *m_press).manhattanLength() < QApplication::startDragDistance())
            return event->accept();
        if (windowHandle() && windowHandle()->startSystemMove()) {
            m_press.reset();
            return event->accept();
        }
        // Where the window manager cannot move it, the window follows the
        // pointer, keeping the point first pressed under it.
        m_dragOffset = *m_press - frameGeometry().topLeft();
    }
    move(pointer - *m_dragOffset);
    event->accept();
}

void InstallerWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_press.reset();
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}
