/*
 * Paints the backgrounds of the start and About screens, the cycler picture, the line glyphs and
 * the picture buttons. The functions that change the painter's state bracket it with save and
 * restore, so a caller gets its pen, brush and font back. Both backgrounds go through fillInBands,
 * which sets nothing on the painter and picks its way of filling from the painter's transform. A
 * PictureButton holds its look and a hover flag; its paintEvent draws the plate, then the glyph
 * through paintGlyph, then the caption.
 */
#include "gui/Artwork.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace nvx::gui {

namespace {

// Shared by the cycler's outline and keys, the start screen's left band and the About gradient, so
// a change here shows in all of them.
const QColor kNavy(0x14, 0x2f, 0x5c);
const QColor kSky(0xdc, 0xe9, 0xf7);
const QColor kTeal(0x1f, 0x7a, 0x8c);

// A cycler seen from the front: a block with a lid, a display and a row
// of wells; `blocks` draws one, two or four heating blocks.
void paintCycler(QPainter& p, const QRectF& r, int blocks) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor(0xf4, 0xf6, 0xf8));
    body.setColorAt(1, QColor(0xb9, 0xc3, 0xcf));
    // This pen stays set for the lid, wells, display and keys below; from here on only the brush
    // changes.
    p.setPen(QPen(kNavy, 1.2));
    p.setBrush(body);
    p.drawRoundedRect(r, r.width() * 0.08, r.width() * 0.08);
    const QRectF lid(r.left() + r.width() * 0.08, r.top() + r.height() * 0.10, r.width() * 0.84,
                     r.height() * 0.38);
    p.setBrush(QColor(0x8a, 0x9b, 0xb0));
    p.drawRoundedRect(lid, 3, 3);
    const double gap = lid.width() * 0.04;
    // There is one gap more than there are blocks, so the wells sit evenly with a gap at both
    // ends. With a lid 100 wide and 2 blocks the gap is 4 and a well (100 - 12) / 2 = 44: they
    // span 4 to 48 and 52 to 96. `blocks` is a divisor here and must be at least 1.
    const double w = (lid.width() - gap * (blocks + 1)) / blocks;
    p.setBrush(QColor(0x5b, 0x6e, 0x86));
    for (int i = 0; i < blocks; ++i)
        p.drawRect(QRectF(lid.left() + gap + i * (w + gap), lid.top() + lid.height() * 0.2, w,
                          lid.height() * 0.6));
    const QRectF display(r.left() + r.width() * 0.12, r.top() + r.height() * 0.60, r.width() * 0.40,
                         r.height() * 0.22);
    p.setBrush(QColor(0x2c, 0xd3, 0x9a));
    p.drawRect(display);
    p.setBrush(kNavy);
    // The keys take both sides from the height, so they stay round whatever the shape of `r`.
    const double d = r.height() * 0.09;
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(
            QRectF(r.left() + r.width() * (0.60 + 0.11 * i), r.top() + r.height() * 0.66, d, d));
    p.restore();
}

}  // namespace

void paintGlyph(QPainter& p, Glyph glyph, const QRectF& b, const QColor& c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The glyph is drawn in the largest square centred in the box, so a wide or tall box doesn't
    // stretch it.
    const double s = std::min(b.width(), b.height());
    const QRectF box(b.center().x() - s / 2, b.center().y() - s / 2, s, s);
    // The stroke is a tenth of the square, but never thinner than 1.5, which takes over below a
    // square of 15. With the radius at 0.40 of the square, a tenth-wide stroke reaches 0.45 from
    // the centre and stays inside the box.
    QPen pen(c, std::max(1.5, s * 0.10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF m = box.center();
    const double r = s * 0.40;
    switch (glyph) {
        case Glyph::Globe:
            p.drawEllipse(m, r, r);
            p.drawEllipse(m, r * 0.45, r);
            p.drawLine(QPointF(m.x() - r, m.y()), QPointF(m.x() + r, m.y()));
            break;
        case Glyph::Refresh: {
            const QRectF arc(m.x() - r, m.y() - r, 2 * r, 2 * r);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // The arc runs from 40 to 320 degrees and leaves an 80 degree gap on the right for the
            // arrow head.
            p.drawArc(arc, 40 * 16, 280 * 16);
            const double a = qDegreesToRadians(40.0);
            // The head sits where the arc starts, at 40 degrees. The sine is subtracted because y
            // grows downwards on the screen.
            const QPointF tip(m.x() + r * std::cos(a), m.y() - r * std::sin(a));
            QPainterPath head;
            head.moveTo(tip + QPointF(-s * 0.22, -s * 0.02));
            head.lineTo(tip);
            head.lineTo(tip + QPointF(-s * 0.02, s * 0.22));
            p.drawPath(head);
            break;
        }
        case Glyph::Arrow: {
            QPainterPath a;
            a.moveTo(m.x() - r, m.y());
            a.lineTo(m.x() + r, m.y());
            a.moveTo(m.x() + r * 0.2, m.y() - r * 0.7);
            a.lineTo(m.x() + r, m.y());
            a.lineTo(m.x() + r * 0.2, m.y() + r * 0.7);
            p.drawPath(a);
            break;
        }
        case Glyph::Door: {
            // The door reaches from -0.7 to +0.4 of the radius, while the arrow starts at +0.1, so
            // its shaft begins inside and crosses the right-hand edge.
            p.drawRect(QRectF(m.x() - r * 0.7, m.y() - r, r * 1.1, 2 * r));
            p.drawLine(QPointF(m.x() + r * 0.1, m.y()), QPointF(m.x() + r, m.y()));
            p.drawLine(QPointF(m.x() + r * 0.65, m.y() - r * 0.35), QPointF(m.x() + r, m.y()));
            p.drawLine(QPointF(m.x() + r * 0.65, m.y() + r * 0.35), QPointF(m.x() + r, m.y()));
            break;
        }
        case Glyph::Question: {
            p.drawEllipse(m, r, r);
            QFont f = boldCaptionFont(p.font());
            f.setPixelSize(static_cast<int>(s * 0.6));
            p.setFont(f);
            p.drawText(box, Qt::AlignCenter, "?");
            break;
        }
    }
    p.restore();
}

PictureButton::PictureButton(Glyph glyph, const QString& caption, QColor base, QWidget* parent)
    : QPushButton(parent), m_glyph(glyph), m_caption(caption), m_base(base) {
    setCursor(Qt::PointingHandCursor);
    // The caption is painted by hand and not set as the button's text, so assistive tools need it
    // given here.
    setAccessibleName(caption);
}

void PictureButton::enterEvent(QEnterEvent* e) {
    m_hover = true;
    update();
    QPushButton::enterEvent(e);
}

void PictureButton::leaveEvent(QEvent* e) {
    m_hover = false;
    update();
    QPushButton::leaveEvent(e);
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The order of these three steps sets which state wins: hover brightens the top, pressing
    // turns the gradient upside down, and the grey of a disabled button replaces both.
    QColor top = m_base.lighter(m_hover ? 150 : 135), bottom = m_base;
    if (isDown()) std::swap(top, bottom);
    if (!isEnabled()) top = bottom = QColor(0xa0, 0xa0, 0xa0);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(m_base.darker(160), 1));
    p.setBrush(g);
    const double radius = std::min(r.height() * 0.25, 10.0);
    p.drawRoundedRect(r, radius, radius);
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(3, 3, -3, -3), radius * 0.7, radius * 0.7);
    }
    // A tall button shows its glyph above the caption, a flat one beside it.
    const bool tall = r.height() > r.width() * 0.35;
    QRectF glyphBox, textBox;
    if (tall) {
        glyphBox = QRectF(r.left(), r.top() + r.height() * 0.10, r.width(), r.height() * 0.50);
        textBox = QRectF(r.left(), r.top() + r.height() * 0.60, r.width(), r.height() * 0.35);
    } else {
        // For a plate 200 by 40 the glyph is 24.8 wide and starts 14 in, ending at 38.8. The text
        // runs from 46.8 to 192, which leaves 8 free on each side of it.
        const double g2 = r.height() * 0.62;
        glyphBox = QRectF(r.left() + r.height() * 0.35, r.center().y() - g2 / 2, g2, g2);
        textBox = QRectF(glyphBox.right() + r.height() * 0.2, r.top(),
                         r.right() - glyphBox.right() - r.height() * 0.4, r.height());
    }
    paintGlyph(p, m_glyph, glyphBox, Qt::white);
    QFont f = boldCaptionFont(font());
    // The size follows the height, held between 9 and 15 pixels: a flat plate 30 high gives 12.6,
    // cut to 12, and one 40 high gives 16.8, held to 15.
    f.setPixelSize(
        std::max(9, static_cast<int>(std::min(r.height() * (tall ? 0.16 : 0.42), 15.0))));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignCenter, m_caption);
}

QFont boldCaptionFont(const QFont& base) {
    QFont f = base;
    f.setFamily(QStringLiteral("Arial"));
    f.setBold(true);
    return f;
}

void fillInBands(QPainter& p, const QRectF& r, const QBrush& brush) {
    // Band edges fall on whole device rows, where no row is painted twice;
    // so bands are cut where a logical row is a whole number of them (at a
    // scale of 1, 2, 3...), and elsewhere the rectangle is filled at once.
    const QTransform t = p.deviceTransform();
    const qreal scale = t.m22();
    // Logical rows in a band: 24 at a scale of 1, 12 at 2, and 4 at 5, where 24 / 5 is rounded
    // down so that a band stays within 24 device rows.
    const qreal rows = std::floor(24 / std::max<qreal>(scale, 1));
    // A rotation, a fractional scale or a fractional vertical offset would put band edges inside a
    // device row, and that row would be blended twice.
    if (t.type() > QTransform::TxScale || scale < 1 || scale != std::floor(scale) ||
        t.dy() != std::floor(t.dy()) || r.height() <= rows) {
        p.fillRect(r, brush);
        return;
    }
    qreal top = r.top();
    // Edges are counted from the whole row at or above the top, so a fractional top shortens just
    // the first band: 0.5 to 60.5 at a scale of 1 is cut at 24 and 48. The gradients used here
    // have fixed end points, so their colours run on from band to band.
    for (qreal edge = std::floor(r.top()) + rows; top < r.bottom(); edge += rows) {
        const qreal bottom = std::min(r.bottom(), edge);
        p.fillRect(QRectF(r.left(), top, r.width(), bottom - top), brush);
        top = bottom;
    }
}

void paintStartScreenBackground(QPainter& p, const QRect& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, QColor(0xf7, 0xfa, 0xfd));
    sky.setColorAt(1, kSky);
    fillInBands(p, area, sky);
    // Left band behind the download and refresh buttons.
    QLinearGradient band(area.topLeft(), QPointF(area.left() + area.width() * 0.28, area.top()));
    band.setColorAt(0, kNavy);
    band.setColorAt(1, kNavy.lighter(140));
    fillInBands(p, QRectF(area.left(), area.top(), area.width() * 0.28, area.height()), band);
    p.restore();
}

void paintAboutBackground(QPainter& p, const QRect& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(area.topLeft(), area.bottomRight());
    g.setColorAt(0, kNavy);
    g.setColorAt(1, kTeal);
    fillInBands(p, area, g);
    // This picture and the texts below are placed from zero, not from the corner of `area`, so the
    // layout relies on `area` starting at the origin.
    paintCycler(p,
                QRectF(area.width() * 0.08, area.height() * 0.12, area.width() * 0.30,
                       area.height() * 0.34),
                2);
    // Kept before the bold font is set, since p.font() would return the bold one afterwards and
    // the smaller texts start from the plain one.
    const QFont plain = p.font();
    QFont f = boldCaptionFont(plain);
    f.setPixelSize(std::max(12, area.height() / 9));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(area.width() * 0.45, area.height() * 0.12, area.width() * 0.52,
                      area.height() * 0.16),
               Qt::AlignLeft | Qt::AlignVCenter, "NVX");
    f = plain;
    f.setPixelSize(std::max(10, area.height() / 20));
    p.setFont(f);
    p.drawText(QRectF(area.width() * 0.45, area.height() * 0.28, area.width() * 0.52,
                      area.height() * 0.20),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               "Thermal Cycler Software Update Utility");
    p.drawText(QRectF(area.width() * 0.08, area.height() * 0.58, area.width() * 0.84,
                      area.height() * 0.12),
               Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Norvane \u2014 Helion, Bivex and Quorva"));
    p.restore();
}

void paintModelPicture(QPainter& p, const QRectF& r, int blocks) { paintCycler(p, r, blocks); }

}  // namespace nvx::gui
