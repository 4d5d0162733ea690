// The start-up benchmark's yardstick: a plain Qt Widgets window with one
// label, built like nvx and carrying the same start-up probe.
#include <QApplication>
#include <QLabel>

#include "gui/StartupProbe.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    nvx::gui::StartupProbe::installIfAsked();
    QLabel label("Hello, world");
    label.show();
    return app.exec();
}
