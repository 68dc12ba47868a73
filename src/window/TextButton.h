#pragma once
// The footer's small texts: the requirement note (plain text), the trash
// button (a plain button) and the disk-image link. They take the width the
// action row leaves them and wrap onto further lines, aligned to the leading
// edge, when their text does not fit on one.

#include <QAbstractButton>
#include <QUrl>

// Wrapped text measured and drawn the same way by the note and the buttons.
class WrappedText {
public:
    WrappedText(QString text, QFont font) : m_text(std::move(text)), m_font(std::move(font)) {}
    QSize size(int width) const;
    void draw(QPainter &painter, const QRect &frame, const QColor &colour) const;
    const QString &text() const { return m_text; }
    const QFont &font() const { return m_font; }
    void setText(const QString &text) { m_text = text; }

private:
    QString m_text;
    QFont m_font;
};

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

// A text button that opens an address through the desktop's default handler.
class LinkButton : public TextButton {
    Q_OBJECT

public:
    LinkButton(const QString &text, const QUrl &destination, const QFont &font, const QColor &colour,
               QWidget *parent = nullptr);
    QUrl destination() const { return m_destination; }
    void setDestination(const QUrl &destination) { m_destination = destination; }

private:
    QUrl m_destination;
};
