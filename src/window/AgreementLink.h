#pragma once
// One link of the agreement, for the keyboard and assistive technology: Tab
// reaches it, Return or Space opens its address through the desktop's
// default handler. It draws nothing itself; the agreement draws the link's
// text and, while Tab has brought the focus here, the focus rule below it.
// Clicks go through it to the agreement.

#include <QAbstractButton>
#include <QUrl>

class AgreementLink : public QAbstractButton {
    Q_OBJECT

public:
    AgreementLink(const QString &text, const QUrl &destination, QWidget *parent);
    QUrl destination() const { return m_destination; }
    // Whether the focus shows: Tab brought it here.
    bool showsFocus() const { return hasFocus() && m_focusFromKeyboard; }

protected:
    void paintEvent(QPaintEvent *) override {}
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QUrl m_destination;
    bool m_focusFromKeyboard = false;
};
