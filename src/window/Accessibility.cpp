#include "window/Accessibility.h"

#include "window/SlimBar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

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
    if (className == QLatin1String("ChecklistRow") || className == QLatin1String("BrandPanel"))
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    if (className == QLatin1String("MarkDot"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
