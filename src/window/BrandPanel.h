#pragma once
// The left-hand panel, 300 × 470: the snowy picture filling it, a shade that
// keeps the caption readable, and at the bottom left the icon, the product's
// name and the tagline.

#include <QImage>
#include <QWidget>

class BrandPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 300;
    static constexpr int height = 470;
    static constexpr int captionPadding = 28;
    static constexpr int iconSize = 52;

    explicit BrandPanel(QWidget *parent = nullptr);

    QString tagline() const { return m_tagline; }
    void setTagline(const QString &tagline);

    // The pictures it draws; the artwork's by default.
    void setPictures(const QImage &snow, const QImage &icon);

    // The product's name, looked up in the bundle's string table.
    static QString productName();

    // Where the picture is drawn for a source of the given size: scaled to
    // fill, left edge kept, centred vertically.
    static QRectF pictureRect(const QSizeF &source);
    // Where the icon and the first line of the tagline stand.
    QRectF iconRect() const;
    QRectF taglineRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The pictures as drawn on a surface of one scale: made on first paint
    // and again only when the scale or the pictures change.
    struct Drawn {
        double scale = 0;
        QPointF snowOrigin;
        QImage snow;
        QImage icon;
        QImage iconShadow;
    };
    const Drawn &drawnAt(double scale) const;

    QString m_tagline;
    QImage m_snow;
    QImage m_icon;
    mutable Drawn m_drawn;
};
