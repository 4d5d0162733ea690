// The wizard's picture buttons (PROCEED, BACK, EXIT, ...), drawn in code
// so that they stay sharp at any screen scale: a rounded plate with a
// bevel, the caption in bold capitals, darker while pressed.
#pragma once

#include <QAbstractButton>

namespace nvx::gui {

class WizardButton : public QAbstractButton {
    Q_OBJECT
public:
    WizardButton(const QString& caption, const QColor& plate, QWidget* parent);
    QSize sizeHint() const override { return {120, 36}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QColor m_plate;
    bool m_hover = false;
};

}  // namespace nvx::gui
