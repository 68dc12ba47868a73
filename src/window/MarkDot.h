#pragma once
// The 22-point indicator of a checklist step: an empty ring (todo), a turning
// arc (now), a disc with a tick (done) or a ring with a cross (failed). A mark
// change fades the old glyph out and the new one in; each glyph keeps its own
// opacity, so a change in the middle of a fade carries on from what is shown. The arc starts turning,
// once per second for good, when it first appears with motion allowed; with
// reduce motion it is a closed ring.

#include "window/Animation.h"
#include "window/Mark.h"

#include <QVariantAnimation>
#include <array>
#include <optional>
#include <QWidget>

class MarkDot : public QWidget {
    Q_OBJECT

public:
    static constexpr int size = 22;

    explicit MarkDot(Mark mark = Mark::todo, QWidget *parent = nullptr);

    Mark mark() const { return m_mark; }
    // A new mark, faded in with motion (ease-out 0.25 s) or shown at once.
    void setMark(Mark mark, const std::optional<Motion> &motion);

    // Whether the arc has been set turning; stays true once set.
    bool turning() const { return m_turning; }
    // The arc's rotation in degrees, clockwise.
    double rotation() const;
    // How much of a glyph shows at this moment, 0 to 1.
    double layerOpacity(Mark mark) const { return m_layers[size_t(mark)]->value(); }
    const AnimatedValue &layer(Mark mark) const { return *m_layers[size_t(mark)]; }

    // Ends every running fade (screenshots); the spin goes on.
    void settle();

    QSize sizeHint() const override { return {size, size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startTurning();
    void followSpin();
    void paintGlyph(QPainter &painter, Mark mark, double opacity) const;

    Mark m_mark;
    bool m_turning = false;
    std::array<AnimatedValue *, 4> m_layers;
    QVariantAnimation m_spin;
};
