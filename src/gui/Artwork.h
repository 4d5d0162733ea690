// Our own artwork for the start screen, the About box and their picture
// buttons, drawn with QPainter at paint time so that it is sharp at any
// screen scale (96 dpi, 144 dpi and beyond) and needs no image files.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QRectF>
#include <QString>

class QBrush;
class QFont;
class QPainter;
class QRect;

namespace nvx::gui {

enum class Glyph { Globe, Refresh, Arrow, Door, Question };

// A picture button: a rounded plate with a glyph and a caption, lighter
// when the pointer is over it and pressed-in while held.
class PictureButton : public QPushButton {
    Q_OBJECT
public:
    PictureButton(Glyph glyph, const QString& caption, QColor base, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Glyph m_glyph;
    QString m_caption;
    QColor m_base;
    bool m_hover = false;
};

// Fills `r` with `brush` as QPainter::fillRect does, in bands of at most
// 24 device pixel rows at a whole-number scale. Qt's raster engine hands a gradient fill of 96
// spans or more (a span per row, up to three where an edge falls inside a
// pixel) to its global thread pool, which starts a thread per processor,
// each with its own stack and allocation arena, for a fill of a
// millisecond or two, and waits for all of them: at start-up on a busy
// machine that wait is what varies. The bands paint the same pixels on the
// painting thread alone.
void fillInBands(QPainter& p, const QRectF& r, const QBrush& brush);

// `base` in Arial bold, the face of the start screen's version boxes: every
// bold caption drawn on the start and About screens uses it, so those
// screens load one bold face file rather than two (each is a few hundred
// kilobytes mapped for as long as the program runs).
QFont boldCaptionFont(const QFont& base);

// The backgrounds.
void paintStartScreenBackground(QPainter& p, const QRect& area);
void paintAboutBackground(QPainter& p, const QRect& area);
void paintGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour);
// A cycler with one, two or four heating blocks.
void paintModelPicture(QPainter& p, const QRectF& box, int blocks);

}  // namespace nvx::gui
