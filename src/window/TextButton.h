#pragma once
// A plain button that is only its text (the footer's Move to Trash): it takes
// the width the action row leaves it and wraps like the footer's note. Tab
// shows a rule in the link colour under each of its lines.

#include "window/WrappedText.h"

#include <QAbstractButton>

class TextButton : public QAbstractButton {
    Q_OBJECT

public:
    TextButton(const QString &text, const QFont &font, const QColor &colour, QWidget *parent = nullptr);
    void setLabel(const QString &text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QRect textFrame() const;

    bool m_focusFromKeyboard = false;

    WrappedText m_label;
    QColor m_colour;
};
