#pragma once
// The bottom of the window's column: the progress bar while the installer
// works, above an action row 44 points high with a leading element and the
// screen's main button at the trailing end. The working screens' branch is
// built here; the other screens' controls join it later.

#include "core/Installer.h"

#include <QWidget>

#include <optional>

class Pill;
class SlimBar;
struct Motion;

class Footer : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 44;
    static constexpr int barGap = 18; // below the bar, above the row

    Footer(Installer &model, QWidget *parent);

    // Reads the model again; motion is the column's animation when the
    // screen's identity changed, else none.
    void evaluate(const std::optional<Motion> &columnMotion);
    // Ends running glides (screenshots).
    void settle();

    SlimBar *bar() const { return m_bar; }
    Pill *cancelButton() const { return m_cancel; }

    // The height the current branch needs.
    int preferredHeight() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    bool working() const;

    Installer &m_model;
    SlimBar *m_bar;
    Pill *m_cancel;
};
