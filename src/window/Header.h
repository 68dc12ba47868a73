#pragma once
// The column's header: the headline over the line. One header stands for one
// screen identity; when the identity changes the window fades a new header in
// over the old one, so each header carries its own opacity.

#include "window/Animation.h"
#include "window/LineBreaking.h"

#include <QWidget>

#include <optional>
#include <vector>

class Header : public QWidget {
    Q_OBJECT

public:
    static constexpr double lineTop = 6;
    static constexpr double lineSpacing = 3;

    Header(const QString &key, QWidget *parent = nullptr);

    QString key() const { return m_key; }
    QString title() const { return m_title; }
    QString line() const { return m_line; }
    void setTexts(const QString &title, const QString &line);

    // 0 to 1; springs may overshoot, so it is clamped when drawn.
    double opacity() const { return m_opacity.value(); }
    void fadeTo(double opacity, const std::optional<Motion> &motion);
    AnimatedValue &opacityAnimation() { return m_opacity; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {380, heightForWidth(380)}; }

    // Where the line's first text line starts (below the headline and its gap).
    double lineTopEdge(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_key;
    QString m_title;
    QString m_line;
    bool m_hasTexts = false;
    AnimatedValue m_opacity;

    // The headline and the line laid out for one width: measured once, drawn
    // from the same layout, until the texts change.
    struct Measured {
        int width = 0;
        TextLines title;
        TextLines line;
    };
    const Measured &measured(int width) const;
    mutable std::vector<Measured> m_measured;
};
