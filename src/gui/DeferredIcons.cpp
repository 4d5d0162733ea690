#include "gui/DeferredIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

namespace nvx::gui {

namespace {

// An icon that asks the style for the real one the first time it is
// needed, as it was asked for it (the option's layout direction, the widget
// while it lives).
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget)
        : m_style(style),
          m_which(which),
          m_widget(const_cast<QWidget*>(widget)),
          m_hasOption(option != nullptr),
          m_direction(option ? option->direction : Qt::LeftToRight) {}

    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(p, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("nvx-deferred"); }
    bool isNull() override { return false; }

private:
    const QIcon& icon() {
        if (!m_made && m_style) {
            QStyleOption option;
            option.direction = m_direction;
            m_icon = m_style->standardIcon(m_which, m_hasOption ? &option : nullptr, m_widget);
            m_made = true;
        }
        return m_icon;
    }

    DeferredIconEngine(const DeferredIconEngine&) = default;

    QPointer<QStyle> m_style;  // the base style, which makes the real icon
    QStyle::StandardPixmap m_which;
    QPointer<QWidget> m_widget;
    bool m_hasOption;
    Qt::LayoutDirection m_direction;
    QIcon m_icon;
    bool m_made = false;
};

class DeferringStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which != SP_ToolBarHorizontalExtensionButton &&
            which != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(which, option, widget);
        return QIcon(new DeferredIconEngine(baseStyle(), which, option, widget));
    }
};

}  // namespace

void deferOverflowIcons() {
    // A style sheet set from the command line wraps the style in its own:
    // that one is left as it is.
    if (dynamic_cast<DeferringStyle*>(QApplication::style()) || !qApp->styleSheet().isEmpty())
        return;
    // The proxy takes the style Qt made over; the application then owns it.
    QApplication::setStyle(new DeferringStyle(QApplication::style()));
}

}  // namespace nvx::gui
