#pragma once
// A text button that opens an address through the desktop's default handler
// (the failed screen's disk-image link).

#include "window/TextButton.h"

#include <QUrl>

class LinkButton : public TextButton {
    Q_OBJECT

public:
    LinkButton(const QString &text, const QUrl &destination, const QFont &font, const QColor &colour,
               QWidget *parent = nullptr);
    QUrl destination() const { return m_destination; }
    void setDestination(const QUrl &destination) { m_destination = destination; }

private:
    QUrl m_destination;
};
