#include "window/Accessibility.h"

#include "window/AccessibleEvents.h"
#include "window/BrandPanel.h"
#include "window/ChecklistRow.h"
#include "window/Footer.h"
#include "window/Header.h"
#include "window/LanguagePicker.h"
#include "window/SlimBar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QHash>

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

    // Nothing to press or set. (Qt's bridge still lists its step actions for
    // every value; they change nothing here.)
    QStringList actionNames() const override { return {}; }

    // The whole percent, as it is told when it changes.
    QVariant currentValue() const override { return SlimBar::percent(bar()->fraction()) / 100.0; }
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

// Holds its children in the order a reader goes through them, which is the
// order they are seen in: the widgets' own order is the order they were made
// and stacked in.
class OrderedInterface : public QAccessibleWidget {
public:
    using Order = std::function<QList<QWidget *>(QWidget *)>;
    OrderedInterface(QWidget *widget, QAccessible::Role role, Order order)
        : QAccessibleWidget(widget, role), m_order(std::move(order))
    {
    }

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> shown = children();
        if (index < 0 || index >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(children().indexOf(qobject_cast<QWidget *>(child->object())));
    }

private:
    QList<QWidget *> children() const
    {
        QList<QWidget *> shown;
        for (QWidget *child : m_order(widget()))
            if (child && !child->isHidden())
                shown.append(child);
        return shown;
    }

    Order m_order;
};

// The column's header: the headline as its name, the line as its
// description. The window puts the keyboard on it when a new screen comes, so
// a reader speaks both.
class HeaderInterface : public QAccessibleWidget {
public:
    explicit HeaderInterface(QWidget *header) : QAccessibleWidget(header, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *header = static_cast<const Header *>(widget());
        if (t == QAccessible::Name)
            return header->title();
        if (t == QAccessible::Description)
            return header->line();
        return QAccessibleWidget::text(t);
    }
    // Taken by the window only; no reader action moves to it.
    QStringList actionNames() const override { return {}; }
};

// A checklist row: its own text as its name, and its step's state through
// the standard states rather than words of its own: checked once done, busy
// while running, none of them while still to come. A failed step carries what
// went wrong as its description; otherwise the description is the row's note.
// The mark is drawn within the row and is not an object of its own.
class StepInterface : public QAccessibleWidget {
public:
    explicit StepInterface(QWidget *row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessible::State state() const override { return withMark(QAccessibleWidget::state(), row()->mark()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return row()->text();
        if (t == QAccessible::Description)
            return row()->description();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

private:
    const ChecklistRow *row() const { return static_cast<const ChecklistRow *>(widget()); }
};

struct Ordering {
    QAccessible::Role role;
    std::function<QList<QWidget *>(QWidget *)> order;
};

// The classes whose widgets declared the order a reader goes through them.
QHash<QString, Ordering> &orderings()
{
    static QHash<QString, Ordering> orderings;
    return orderings;
}

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Texts come from each widget's accessible name and description, which
    // the widgets keep up to date with what they draw.
    if (className == QLatin1String("SlimBar"))
        return new BarInterface(widget);
    if (const auto declared = orderings().constFind(className); declared != orderings().cend())
        return new OrderedInterface(widget, declared->role, declared->order);
    if (className == QLatin1String("Footer")) // not what fades out with an earlier screen
        return new OrderedInterface(widget, QAccessible::Client, [](QWidget *footer) {
            return QList<QWidget *>{static_cast<Footer *>(footer)->content()};
        });
    if (className == QLatin1String("Header"))
        return new HeaderInterface(widget);
    if (className == QLatin1String("Checklist"))
        return new QAccessibleWidget(widget, QAccessible::List);
    if (className == QLatin1String("LinkButton") || className == QLatin1String("AgreementLink"))
        return new PressableInterface(widget, QAccessible::Link);
    if (className == QLatin1String("LanguageCapsule"))
        return new PressableInterface(widget, QAccessible::RadioButton);
    if (className == QLatin1String("ChecklistRow"))
        return new StepInterface(widget);
    if (className == QLatin1String("BrandPanel") ||
        className == QLatin1String("FooterNote") || className == QLatin1String("AgreementNote"))
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    return nullptr;
}

} // namespace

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

QAccessibleInterface *inOrder(QWidget *widget, QAccessible::Role role, std::function<QList<QWidget *>(QWidget *)> order)
{
    return new OrderedInterface(widget, role, std::move(order));
}

void readInOrder(const QString &className, QAccessible::Role role, std::function<QList<QWidget *>(QWidget *)> order)
{
    orderings().insert(className, Ordering{role, std::move(order)});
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
