#pragma once
// The footer's plain small text (the requirement note): it takes the width the
// action row leaves it and wraps onto further lines, aligned to the leading
// edge, when it does not fit on one.

#include "window/WrappedText.h"

#include <QWidget>

class FooterNote : public QWidget {
    Q_OBJECT

public:
    FooterNote(const QString &text, const QFont &font, const QColor &colour, QWidget *parent = nullptr);
    QString text() const { return m_text.text(); }
    // Relays out only when the text differs.
    void setText(const QString &text);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return m_text.size(width).height(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    WrappedText m_text;
    QColor m_colour;
};
