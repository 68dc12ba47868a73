#pragma once
// The capsule button of the window's footer: accent-filled for a main action,
// a faint white capsule when ghost. Pressing dims the accent fill and shrinks
// the button a little, on a spring; a disabled pill is drawn at 0.45 opacity.
// Only the capsule takes clicks.

#include "window/Animation.h"

#include <QAbstractButton>

class Pill : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int height = 44;
    static constexpr int padding = 28;

    explicit Pill(const QString &text, bool ghost, QWidget *parent = nullptr);

    bool ghost() const { return m_ghost; }
    void setGhost(bool ghost);

    // 0 at rest, 1 fully pressed; follows the pressed state on its spring.
    double pressAmount() const { return m_press.value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The capsule's outline in the button's own coordinates.
    QPainterPath capsule() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void followPressed();

    bool m_ghost;
    bool m_focusFromKeyboard = false;
    AnimatedValue m_press;
};
