/*
 * Gives the application one fixed dark look that does not follow the desktop's colours. palette
 * builds the colours from the window's background and a few constants, and apply installs them
 * together with a style that draws from them.
 */
#include "app/DarkAppearance.h"

#include "app/InstallerWindow.h"

#include <QApplication>
#include <QStyleFactory>
#include <QToolTip>

namespace DarkAppearance {

QPalette palette()
{
    const QColor window = InstallerWindow::background;
    const QColor raised(0x1c, 0x1e, 0x26);
    const QColor text(0xf2, 0xf3, 0xf7);
    const QColor dimmed(0x80, 0x84, 0x90);
    const QColor highlight(0x3d, 0x8b, 0xfd);

    QPalette p;
    // A colour set for one group does not reach the others, so each role is set in all three; the
    // disabled group differs just in its dimmed texts and highlight.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, disabled ? dimmed : text);
        p.setColor(group, QPalette::Base, raised);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::ToolTipBase, raised);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, dimmed);
        p.setColor(group, QPalette::Text, disabled ? dimmed : text);
        p.setColor(group, QPalette::Button, raised);
        p.setColor(group, QPalette::ButtonText, disabled ? dimmed : text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        // The factors are percentages of brightness: raised has its largest channel at 38, so
        // lighter(140) brings it to about 53 and darker(120) to about 32.
        p.setColor(group, QPalette::Light, raised.lighter(140));
        p.setColor(group, QPalette::Midlight, raised.lighter(120));
        p.setColor(group, QPalette::Mid, raised.darker(120));
        p.setColor(group, QPalette::Dark, window.darker(140));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, disabled ? dimmed : highlight);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, highlight);
        p.setColor(group, QPalette::LinkVisited, highlight.lighter(120));
    }
    return p;
}

void apply()
{
    // Fusion draws with the palette alone, so no desktop theme shows through.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    // Set even when Fusion could not be created; the style in use then stays and receives the same
    // colours.
    QApplication::setPalette(palette());
    QToolTip::setPalette(palette());
}

} // namespace DarkAppearance
