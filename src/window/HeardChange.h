#pragma once
// One thing a widget tells assistive technology of itself (its value, name or
// description), told only when what a listener hears of it changes: a reader
// that is sent the same words again, or a new figure many times a second,
// falls behind and drops what matters (a new screen, a key's move). With a
// pace, it is told at most once per pace, and what is heard when the pace
// allows is told then, so the last change is never lost. A widget that is not
// shown tells nothing: what it shows is read afresh when it appears.

#include <QAccessible>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QWidget;

class HeardChange : public QObject {
public:
    // heard gives what a listener hears of it now (the whole percent of a
    // value, the words of a name or description).
    HeardChange(QWidget *widget, QAccessible::Event kind, std::function<QString()> heard,
                std::chrono::milliseconds pace = std::chrono::milliseconds(0));

    // What is heard may have changed: told now, later when paced, or not at all.
    void check();

private:
    void tellNow();

    QWidget *m_widget;
    QAccessible::Event m_kind;
    std::function<QString()> m_heard;
    std::chrono::milliseconds m_pace;
    QString m_told;
    QElapsedTimer m_lastTold;
    QTimer m_later;
};
