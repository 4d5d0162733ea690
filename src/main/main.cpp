// The nvx program: starts the Qt application and the system on it.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("nvx");
    label.show();
    return app.exec();
}
