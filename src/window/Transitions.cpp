#include "window/Transitions.h"

#include "window/Animation.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPointer>

#include <algorithm>

namespace Transitions {

namespace {

// Puts a new opacity effect on the widget at the given opacity, driven by a
// fade that the effect owns: replacing or removing the effect ends the fade.
AnimatedValue *fade(QWidget *widget, double from, double to, const Motion &motion)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    // Fully opaque, the widget draws as it is, without the effect: Qt draws
    // an opaque effect's source straight through, which lands it off its
    // place when the window is rendered into an image.
    const auto show = [effect](double v) {
        effect->setOpacity(std::clamp(v, 0.0, 1.0));
        effect->setEnabled(v < 1);
    };
    show(from); // the effect's own default would show 0.7 for the first frame
    widget->setGraphicsEffect(effect);
    auto *value = new AnimatedValue(from, effect);
    QObject::connect(value, &AnimatedValue::valueChanged, effect, show);
    value->animateTo(to, motion);
    return value;
}

} // namespace

double shownOpacity(const QWidget *widget)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

AnimatedValue *fadeIn(QWidget *widget, const Motion &motion)
{
    AnimatedValue *value = fade(widget, 0, 1, motion);
    // Queued: the effect owns the fade that is finishing. A fade out that
    // took over in the meantime keeps its own effect.
    QObject::connect(
        value, &QAbstractAnimation::finished, widget,
        [widget, effect = QPointer(widget->graphicsEffect())] {
            if (effect && widget->graphicsEffect() == effect)
                widget->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
    return value;
}

AnimatedValue *fadeOutAndDelete(QWidget *widget, const Motion &motion)
{
    AnimatedValue *value = fade(widget, shownOpacity(widget), 0, motion);
    // Queued behind whatever else waits for the end, and never deleted at
    // once: a press that started the change may still be on its way out.
    QObject::connect(value, &QAbstractAnimation::finished, widget, [widget] {
        widget->hide();
        widget->deleteLater();
    });
    return value;
}

void finish(QWidget *widget)
{
    if (qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()))
        widget->setGraphicsEffect(nullptr);
}

void retire(QWidget *widget, QWidget *keeper)
{
    if (keeper && widget->isAncestorOf(QApplication::focusWidget()))
        keeper->setFocus(Qt::OtherFocusReason);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setFocusPolicy(Qt::NoFocus);
    for (auto *child : widget->findChildren<QWidget *>()) {
        child->setObjectName(QString());
        child->setFocusPolicy(Qt::NoFocus);
        child->clearFocus();
    }
}

} // namespace Transitions
