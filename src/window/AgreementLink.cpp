/*
 * A click, whether from a key or assistive technology, goes through the clicked signal to the one
 * place here that opens the address. Focus changes repaint the parent, which draws the focus rule.
 */
#include "window/AgreementLink.h"

#include <QDesktopServices>
#include <QKeyEvent>

AgreementLink::AgreementLink(const QString &text, const QUrl &destination, QWidget *parent)
    : QAbstractButton(parent), m_destination(destination)
{
    setText(text); // what assistive technology reads
    setFocusPolicy(Qt::TabFocus);
    // Presses fall through to the parent widget, which finds the link under the pointer itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_destination); });
}

// Return opens the link like Space; the window's default button waits for
// a Return that no focused control takes.
void AgreementLink::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, so it is masked out before the test for no
    // modifiers.
    if (enter && !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AgreementLink::focusInEvent(QFocusEvent *event)
{
    m_focusFromKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
    if (parentWidget())
        parentWidget()->update();
}

void AgreementLink::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    if (parentWidget())
        parentWidget()->update();
}
