#include "window/Accessibility.h"

#include "window/ChecklistRow.h"
#include "window/MarkDot.h"
#include "window/SlimBar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <functional>

namespace Accessibility {

namespace {

class BarInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarInterface(QWidget *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return SlimBar::clamped(bar()->fraction()); }
    void setCurrentValue(const QVariant &) override {} // shows progress; nobody sets it
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    SlimBar *bar() const { return static_cast<SlimBar *>(widget()); }
};

// A painted button read in its own role (a link, one language among eight)
// and pressed like any button.
class PressableInterface : public QAccessibleWidget {
public:
    PressableInterface(QWidget *button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const auto *button = static_cast<QAbstractButton *>(widget());
        state.checkable = button->isCheckable();
        state.checked = button->isChecked();
        state.pressed = button->isDown();
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QAbstractButton *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            static_cast<QAbstractButton *>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// A checklist row, or its dot, tells the state of its step through the
// standard states rather than words of its own: checked once done, busy while
// running, invalid when it failed, none of them while still to come.
class StepInterface : public QAccessibleWidget {
public:
    StepInterface(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        return withMark(state, mark());
    }

private:
    Mark mark() const
    {
        if (const auto *row = qobject_cast<const ChecklistRow *>(widget()))
            return row->mark();
        return static_cast<const MarkDot *>(widget())->mark();
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Texts come from each widget's accessible name and description, which
    // the widgets keep up to date with what they draw.
    if (className == QLatin1String("SlimBar"))
        return new BarInterface(widget);
    if (className == QLatin1String("Header"))
        return new QAccessibleWidget(widget, QAccessible::Heading);
    if (className == QLatin1String("LinkButton") || className == QLatin1String("AgreementLink"))
        return new PressableInterface(widget, QAccessible::Link);
    if (className == QLatin1String("LanguageCapsule"))
        return new PressableInterface(widget, QAccessible::RadioButton);
    if (className == QLatin1String("ChecklistRow"))
        return new StepInterface(widget, QAccessible::StaticText);
    if (className == QLatin1String("MarkDot"))
        return new StepInterface(widget, QAccessible::Graphic);
    if (className == QLatin1String("BrandPanel") ||
        className == QLatin1String("FooterNote") || className == QLatin1String("AgreementNote"))
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    return nullptr;
}

std::function<void(QAccessibleEvent *)> &listener()
{
    static std::function<void(QAccessibleEvent *)> listener;
    return listener;
}

void tell(QAccessibleEvent *event)
{
    if (listener())
        listener()(event);
    QAccessible::updateAccessibility(event);
}

} // namespace

void listen(std::function<void(QAccessibleEvent *)> heard) { listener() = std::move(heard); }

QAccessible::State withMark(QAccessible::State state, Mark mark)
{
    state.checkable = true;
    state.checked = mark == Mark::done;
    state.busy = mark == Mark::now;
    state.invalid = mark == Mark::failed;
    return state;
}

void markChanged(QWidget *step, Mark from, Mark to)
{
    if (from == to)
        return;
    QAccessible::State changed;
    changed.checked = (from == Mark::done) != (to == Mark::done);
    changed.busy = (from == Mark::now) != (to == Mark::now);
    changed.invalid = (from == Mark::failed) != (to == Mark::failed);
    QAccessibleStateChangeEvent event(step, changed);
    tell(&event);
}

void screenChanged(QWidget *header)
{
    // The new screen's headline and line, read out as an alert is.
    QAccessibleEvent event(header, QAccessible::Alert);
    tell(&event);
}

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
