/*
 * Compares what a listener would hear now with what was last told, and sends an accessibility
 * event only on a difference. check() decides between telling now, arming the single-shot timer
 * and staying silent; the timer ends in tellNow(), which reads the words afresh.
 */
#include "window/HeardChange.h"

#include "window/AccessibleEvents.h"

#include <QAccessibleValueInterface>
#include <QWidget>

HeardChange::HeardChange(QWidget *widget, QAccessible::Event kind, std::function<QString()> heard,
                         std::chrono::milliseconds pace)
    : QObject(widget), m_widget(widget), m_kind(kind), m_heard(std::move(heard)), m_pace(pace)
{
    // The words at construction count as known, so heard must already be callable here.
    m_told = m_heard();
    m_later.setSingleShot(true);
    m_later.setTimerType(Qt::PreciseTimer); // a coarse one may come early and break the pace
    connect(&m_later, &QTimer::timeout, this, &HeardChange::tellNow);
}

void HeardChange::check()
{
    if (!m_widget->isVisible()) {
        // Nothing to hear yet: what is there now is what a reader finds.
        m_later.stop();
        m_told = m_heard();
        return;
    }
    if (m_later.isActive())
        return; // told when the pace allows, as it is then
    // Before the first event the full pace counts as elapsed, so nothing delays it. Later, with a
    // pace of 1000 ms and 300 ms gone, the timer gets the remaining 700.
    const auto since = std::chrono::milliseconds(m_lastTold.isValid() ? m_lastTold.elapsed() : m_pace.count());
    if (since >= m_pace)
        tellNow();
    else if (m_heard() != m_told)
        m_later.start(m_pace - since);
}

void HeardChange::tellNow()
{
    // Words that changed and changed back while the timer ran equal m_told again, and nothing is
    // sent.
    const QString heard = m_heard();
    if (heard == m_told)
        return;
    m_told = heard;
    if (!m_widget->isVisible())
        return;
    m_lastTold.start();
    if (m_kind == QAccessible::ValueChanged) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(m_widget);
        QAccessibleValueChangeEvent event(m_widget, face && face->valueInterface()
                                                        ? face->valueInterface()->currentValue()
                                                        : QVariant(heard));
        Accessibility::tell(&event);
    } else {
        QAccessibleEvent event(m_widget, m_kind);
        Accessibility::tell(&event);
    }
}
