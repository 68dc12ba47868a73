#include "window/Footer.h"

#include "texts/InstallerStrings.h"
#include "window/Pill.h"
#include "window/ScreenState.h"
#include "window/SlimBar.h"

using Phase = Installer::Phase;

Footer::Footer(Installer &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_bar(new SlimBar(this)), m_cancel(new Pill(QString(), true, this))
{
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_model.cancel(); });
    m_bar->hide();
    m_cancel->hide();
}

bool Footer::working() const
{
    const Phase &phase = m_model.phase();
    return phase.is<Phase::asking>() || phase.is<Phase::downloading>() || phase.is<Phase::installing>();
}

int Footer::preferredHeight() const
{
    return working() ? SlimBar::height + barGap + rowHeight : rowHeight;
}

void Footer::evaluate(const std::optional<Motion> &)
{
    const Phase &phase = m_model.phase();
    const auto &texts = InstallerStrings::current().installer;
    if (working()) {
        const bool entering = m_bar->isHidden();
        m_bar->setFraction(ScreenState::barFraction(phase));
        if (entering)
            m_bar->settle(); // a new bar starts where it is, gliding only from then on
        m_cancel->setText(texts.cancel);
        m_cancel->setEnabled(ScreenState::cancelEnabled(phase));
        m_bar->show();
        m_cancel->show();
    } else {
        m_bar->hide();
        m_cancel->hide();
    }
    place();
}

void Footer::settle()
{
    m_bar->settle();
}

void Footer::place()
{
    const int w = width();
    if (working()) {
        m_bar->setGeometry(0, 0, w, SlimBar::height);
        const QSize pill = m_cancel->sizeHint();
        m_cancel->setGeometry(w - pill.width(), SlimBar::height + barGap, pill.width(), pill.height());
    }
}

void Footer::resizeEvent(QResizeEvent *event)
{
    place();
    QWidget::resizeEvent(event);
}
