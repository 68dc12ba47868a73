/*
 * Each click, by mouse or keyboard, opens the destination held at that moment, so setDestination
 * takes effect without a new connection.
 */
#include "window/LinkButton.h"

#include <QDesktopServices>

LinkButton::LinkButton(const QString &text, const QUrl &destination, const QFont &font, const QColor &colour,
                       QWidget *parent)
    : TextButton(text, font, colour, parent), m_destination(destination)
{
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_destination); });
}
