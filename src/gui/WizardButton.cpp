/*
 * Paints a push button as a rounded, coloured plate with a bevel, using only the base class's
 * state and its own hover flag. Mouse enter and leave set the flag and ask for a repaint;
 * paintEvent then draws from the background up to the caption.
 */
#include "gui/WizardButton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace nvx::gui {

WizardButton::WizardButton(const QString& caption, const QColor& plate, QWidget* parent)
    : QAbstractButton(parent), m_plate(plate) {
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// The flag changes only the colour, so update is needed to make the change visible.
void WizardButton::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}

void WizardButton::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

void WizardButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the 1.2 pixel outline, half of which falls outside the path.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal radius = std::min(r.height(), r.width()) * 0.25;
    // Pressed takes precedence over hover, so a held button darkens even with the mouse over it.
    QColor base = isEnabled() ? m_plate : QColor(0xA0, 0xA0, 0xA0);
    if (isDown())
        base = base.darker(130);
    else if (m_hover)
        base = base.lighter(112);

    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, base.lighter(135));
    g.setColorAt(0.5, base);
    g.setColorAt(1.0, base.darker(125));
    QPainterPath plate;
    plate.addRoundedRect(r, radius, radius);
    p.fillPath(plate, g);
    p.setPen(QPen(base.darker(170), 1.2));
    p.drawPath(plate);
    // Inner highlight: the bevel of a raised plate.
    if (!isDown()) {
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1, radius - 1);
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 1.0, Qt::DotLine));
        p.drawRoundedRect(r.adjusted(4, 4, -4, -4), radius * 0.6, radius * 0.6);
    }

    QFont f = font();
    f.setBold(true);
    // A 40 pixel high button leaves 37, giving 14 pixel text; small buttons stop at 9.
    f.setPixelSize(std::max(9, static_cast<int>(r.height() * 0.38)));
    p.setFont(f);
    const QPointF shift = isDown() ? QPointF(1, 1) : QPointF(0, 0);
    // The caption is drawn twice, first as a dark shadow one pixel down and right, then in white
    // on top.
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(r.translated(shift + QPointF(1, 1)), Qt::AlignCenter, text());
    p.setPen(Qt::white);
    p.drawText(r.translated(shift), Qt::AlignCenter, text());
}

}  // namespace nvx::gui
