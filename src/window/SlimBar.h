#pragma once
// The thin progress bar over the working screens' action row: a faint track
// and a gradient fill that glides to each new fraction. Fractions outside 0...1
// are clamped when drawn; the fill is never shorter than the bar is high.

#include "window/Animation.h"

#include <QWidget>

class HeardChange;

class SlimBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 6;

    explicit SlimBar(QWidget *parent = nullptr);

    // The fraction as given, unclamped.
    double fraction() const { return m_fraction; }
    void setFraction(double fraction);
    // Shows the fraction at once (the first showing, screenshots).
    void settle();

    // The fraction the fill shows at this moment, clamped (not a number counts as 0).
    double shownFraction() const { return m_shown.value(); }
    // The fill's length for a clamped fraction on a bar of the given width.
    static double fillWidth(double width, double fraction);
    static double clamped(double fraction);
    // The whole percent a fraction shows, 0 to 100: what a listener hears.
    static int percent(double fraction);
    const AnimatedValue &glide() const { return m_shown; }

    QSize sizeHint() const override { return {380, height}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
    AnimatedValue m_shown;
    // Readers hear the whole percent, at most once a second.
    HeardChange *m_heard;
};
