// The download center's window in the real browser engine (offscreen),
// loaded from its library as the program does, against a small web server
// of the test's own: the caption while a slow page loads, Back, Enter in
// the address box, the fixed size, and downloads that unpack into the
// download folder or are cut off midway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "app/System.h"
#include "gui/BrowserLibrary.h"
#include "gui/GuiHost.h"
#include "gui/MainWindow.h"
#include "gui/QtEventLoop.h"
#include "main/ProgramWindows.h"
#include "platform/MemoryPort.h"
#include "sim/Packages.h"
#include "support/Fakes.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSystem.h"
#include "support/Zip.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;
}  // namespace
}  // namespace nvx::test

// Lets googletest print a QString as text in failure messages. It looks PrintTo up through the
// argument's type, so the function must be in the namespace of QString, which the Qt macros open
// when Qt was built with one. That is why the test namespaces are closed above and reopened below.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace nvx::test {
namespace {

namespace fs = std::filesystem;

// Holds the one QApplication that all tests of the program share. It is created after main has
// begun and deleted before main ends, and not during static initialisation or destruction.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Both variables must be set before the QApplication is built, since it picks its platform
        // plugin then. The final 0 keeps a value already in the environment, and with a DISPLAY
        // the windows open on it.
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
        // Static because QApplication keeps a reference to argc and uses argv for as long as it
        // lives, which is longer than this call.
        static int argc = 1;
        static char name[] = "test_browser";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// googletest takes ownership of the object, and it must not be deleted here.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until `done` holds or `ms` have passed.
bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running the loop, and one that comes true in the last pass still counts.
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        // Running a real loop for about 10 ms per pass, instead of sleeping, lets the browser, the
        // web server and the timers work, as they all live on this thread's event loop.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
// For checks that something does not happen, where there is no condition to wait for.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A web server of a few fixed pages. A route may answer late, and may
// break its connection after part of the body.
class WebServer : public QObject {
public:
    // The tests fill this by position, as in {type, body, delay, length, name}, so the order of
    // the fields is part of its use.
    struct Route {
        QByteArray type = "text/html; charset=utf-8";
        QByteArray body;
        int delayMs = 0;
        qint64 declaredLength = -1;  // more than the body: the connection breaks after the body
        QByteArray fileName{};       // sent as an attachment
    };
    std::map<QByteArray, Route> routes;

    WebServer() {
        // No port is given, so the system picks a free one and base() reports it. Test runs side
        // by side do not collide.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Title and body go in as they are, without escaping. The title matters most, because the
    // tests recognise a loaded page by the window caption.
    static QByteArray page(const QByteArray& title, const QByteArray& body) {
        return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body +
               "</body></html>";
    }

private:
    void onRead(QTcpSocket* s) {
        // A request can arrive in pieces, so the bytes are gathered per socket until the blank
        // line that ends the headers. For "GET /second.html HTTP/1.1" the second word,
        // /second.html, is the path. It is copied out before the erase, which leaves buffer
        // dangling.
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        const QByteArray path = buffer.split(' ').value(1);
        m_buffers.erase(s);
        auto it = routes.find(path);
        // The path must match a route exactly. Whatever else the browser asks for by itself, such
        // as a site icon, gets an empty 404.
        if (it == routes.end()) {
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        // Copied, since the answer may go out later and must not depend on the map staying
        // unchanged until then.
        const Route r = it->second;
        // The browser may drop the connection during the delay, and the socket then deletes
        // itself. The guarded pointer turns null in that case and the answer is skipped.
        QPointer<QTcpSocket> socket(s);
        QTimer::singleShot(r.delayMs, this, [socket, r] {
            if (!socket) return;
            QByteArray head =
                "HTTP/1.1 200 OK\r\nContent-Type: " + r.type + "\r\nContent-Length: " +
                QByteArray::number(r.declaredLength >= 0 ? r.declaredLength : r.body.size()) +
                "\r\nConnection: close\r\n";
            if (!r.fileName.isEmpty())
                head += "Content-Disposition: attachment; filename=\"" + r.fileName + "\"\r\n";
            socket->write(head + "\r\n" + r.body);
            // For the broken download, 60000 bytes are sent under a declared length of 600000. The
            // flush and the 300 ms give them time to reach the browser before abort cuts the
            // connection. disconnectFromHost, in the normal case, first sends what is still
            // waiting.
            if (r.declaredLength > r.body.size()) {
                socket->flush();
                QTimer::singleShot(300, socket, [socket] { socket->abort(); });
            } else {
                socket->disconnectFromHost();
            }
        });
    }

    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

// A whole System on the Qt loop with its windows and the browser library
// from the build folder.
struct Harness {
    // The order of the members matters: serial is built on ports and loop, and sys on nearly
    // everything above it. Destruction runs in reverse, so the services outlive the system that
    // uses them.
    TempDir dir;
    gui::QtEventLoop loop;
    ScriptedDialogs dialogs;
    platform::MemoryPortBackend ports;
    platform::SerialLibrary serial{ports, loop};
    RecordingKermit kermit;
    platform::ProfileFiles profile{[this](const std::string& name) { return dir.file(name); }};
    platform::PathMap paths;
    RecordingProcess process;
    platform::AppConfig config{dir.path()};
    std::unique_ptr<app::System> sys;
    std::unique_ptr<gui::GuiHost> host;
    std::unique_ptr<gui::MainWindow> main;
    std::unique_ptr<gui::BrowserLibrary> library;
    WebServer server;

    Harness() {
        // Drive C lies inside the temporary folder, so the program's fixed C:\Program Files paths
        // never touch the real machine and vanish with the test.
        paths.setDriveRoot('C', dir.file("drive_c"));
        sys = std::make_unique<app::System>(
            app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
        sys->download.pageFolder = dir.file("state");
        host = std::make_unique<gui::GuiHost>(sys->svc.loop);
        main = std::make_unique<gui::MainWindow>(*host, program::windowsOf(*sys).start);
        host->add(main.get());
        library = std::make_unique<gui::BrowserLibrary>(*host, sys->download, NVX_BINARY_DIR);
        // Points the download center at the test's own server. It has to be set before a test
        // opens the window, as the first page is loaded then.
        config.set("Download", "Host", server.base().toStdString());
    }
    ~Harness() {
        // The library goes first, while the host and the system it was given are still alive. The
        // main window then leaves the host, because as a later member it is destroyed before it.
        library.reset();
        host->remove(main.get());
    }

    // Null when the library has no window. web() and caption() use the result unchecked, so a test
    // should call them only once the window has been opened.
    QWidget* window() const { return dynamic_cast<QWidget*>(library->window()); }
    QWebEngineView* web() const { return window()->findChild<QWebEngineView*>("brwWebBrowser"); }
    QString caption() const { return window()->windowTitle(); }
    bool pageTitled(const QString& title) {
        return waitFor([&] { return caption() == title; });
    }
    // Another page, as the user would open it (the engine skips pages that
    // moved on by script alone when going back).
    void go(const QString& path) { web()->load(QUrl(server.base() + path)); }
    std::string dload(const std::string& rel = {}) const {
        return paths.toHost("C:\\Program Files\\Norvane\\NVX\\dload") +
               (rel.empty() ? "" : "/" + rel);
    }
    // A folder that does not exist gives an empty list, because the error code takes the place of
    // an exception. The names are sorted since a directory is read in no particular order.
    std::vector<std::string> downloadFolder() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dload(), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

const QByteArray kHome = "/html/support/upgrade/index.html";

TEST(DownloadCenterBrowser, CaptionBackAndTheAddressBoxInARealBrowser) {
    Harness h;
    // The 800 ms delay holds the page back long enough for the "Working..." caption to be seen.
    // Without it the title could replace the caption between two looks of waitFor.
    h.server.routes[kHome] = {
        "text/html", WebServer::page("Upgrade packages", "<a href='/second.html'>next</a>"), 800};
    h.server.routes["/second.html"] = {"text/html", WebServer::page("Second page", "second")};

    h.sys->startScreen.Command1_Click();
    ASSERT_NE(h.window(), nullptr) << "the browser library did not load";
    // Carries the state of the program's screens over to the real widgets, and so comes before the
    // look at the window's visibility.
    h.host->syncAll();
    EXPECT_TRUE(h.window()->isVisible());
    // While the slow page loads the caption says so; then the page's title.
    EXPECT_TRUE(h.pageTitled("Working...")) << h.caption().toStdString();
    EXPECT_TRUE(h.pageTitled("Upgrade packages")) << h.caption().toStdString();
    auto* box = h.window()->findChild<QComboBox*>("cboAddress");
    EXPECT_EQ(box->currentText(), h.server.base() + kHome);
    if (const char* shot = std::getenv("NVX_SCREENSHOT_DIR"))
        h.window()->grab().save(QString(shot) + "/frmBrowser.png");
    EXPECT_FALSE(box->isEditable());

    // The window keeps its size and has no maximise button.
    const QSize size = h.window()->size();
    // Equal minimum and maximum sizes are what fix the window. The resize below asks for 200 by
    // 100 more and must change nothing.
    EXPECT_EQ(h.window()->minimumSize(), h.window()->maximumSize());
    h.window()->resize(size + QSize(200, 100));
    EXPECT_EQ(h.window()->size(), size);
    EXPECT_FALSE(h.window()->windowFlags() & Qt::WindowMaximizeButtonHint);

    // Back returns to the earlier page; with none left it does nothing.
    h.go("/second.html");
    EXPECT_TRUE(h.pageTitled("Second page"));
    auto* back = h.window()->findChild<QAction*>("tbBack");
    ASSERT_NE(back, nullptr);
    back->trigger();
    EXPECT_TRUE(h.pageTitled("Upgrade packages"));
    EXPECT_FALSE(h.web()->history()->canGoBack());
    back->trigger();
    // A Back that wrongly did something would need a moment to show, so the caption is looked at
    // only after a pause.
    pause(300);
    EXPECT_EQ(h.caption(), "Upgrade packages");

    // Enter in the address box opens its address again.
    h.go("/second.html");
    EXPECT_TRUE(h.pageTitled("Second page"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent straight to the box, so the test does not depend on keyboard focus. The second page is
    // showing, yet Enter leads to the first one: the address used is the one the window was opened
    // with, not that of the page on view.
    QCoreApplication::sendEvent(box, &enter);
    EXPECT_TRUE(h.pageTitled("Upgrade packages"));

    // Closed and shown again, the window loads afresh: no history.
    h.window()->close();
    h.host->syncAll();
    EXPECT_FALSE(h.window()->isVisible());
    h.sys->startScreen.Command1_Click();
    h.host->syncAll();
    EXPECT_TRUE(h.window()->isVisible());
    EXPECT_TRUE(h.pageTitled("Upgrade packages"));
    // The second page was visited before the close, so a view that had been kept would still have
    // somewhere to go back to.
    EXPECT_FALSE(h.web()->history()->canGoBack());
    EXPECT_TRUE(h.dialogs.shown().empty());
}

// Accepts the save dialog of each download as it comes up, keeping the
// suggested place.
struct SaveDialogAccepter {
    // The dialog is modal and holds up the code that opened it, but its own event loop still
    // delivers timer ticks, so polling from a timer can reach it.
    QTimer timer;
    int accepted = 0;
    SaveDialogAccepter() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                d && d->objectName() == "dlgSaveDownload") {
                ++accepted;
                // Called by name because accept is protected in QFileDialog. The call runs at once
                // on this thread, so the dialog is answered before the next tick and is not
                // counted twice.
                QMetaObject::invokeMethod(d, "accept");
            }
        });
        timer.start(20);
    }
};

TEST(DownloadCenterBrowser, APackageFromThePageIsUnpackedAndItsVersionShown) {
    Harness h;
    TempDir package;
    sim::PackageOptions opt;
    opt.records = 2;
    // Differs from the 3.00 written to the download folder below, so the version field can show
    // 3.10 only after the package has been unpacked over the old file.
    opt.helionVersion = "3.10";
    sim::writePackages(package.path(), opt);
    const std::string zip = package.file("nvx-package.zip");
    writeZip(zip, membersOfFolder(package.file("dload")));
    writeFile(h.dload("helion.txt"), "VERSION3.00\r\n");

    h.server.routes[kHome] = {
        "text/html",
        WebServer::page("Upgrade packages", "<a id='pkg' href='/pkg/nvx-package.zip'>get</a>")};
    h.server.routes["/pkg/nvx-package.zip"] = {
        "application/zip", QByteArray::fromStdString(readFile(zip)), 0, -1, "nvx-package.zip"};
    // Only the Yes to this question lets the unpacking go ahead. The rest of the box's text is
    // left open by matching a prefix.
    h.dialogs.expectPrefix(
        "Unpack nvx-package.zip into the download folder C:\\Program Files\\Norvane\\NVX\\dload ?",
        ui::Answer::Yes);

    h.sys->startScreen.Command1_Click();
    ASSERT_TRUE(h.pageTitled("Upgrade packages"));
    SaveDialogAccepter save;
    h.web()->page()->runJavaScript("document.getElementById('pkg').click();");
    auto* helion = h.main->findChild<QLineEdit*>("textHelion");
    // The sync belongs inside the condition: the field shows the program's state only after a
    // sync, and the download finishes at some unknown moment during the wait.
    EXPECT_TRUE(waitFor([&] {
        h.host->syncAll();
        return helion->text() == "3.10";
    })) << helion->text().toStdString();
    EXPECT_EQ(save.accepted, 1);
    EXPECT_TRUE(h.dialogs.allAnswered());
    EXPECT_EQ(readFile(h.dload("helion.txt")), readFile(package.file("dload/helion.txt")));
    EXPECT_TRUE(fileExists(h.dload("nvupgrade/nv-helion/AXRJUMP.0")));
    const auto files = h.downloadFolder();
    // The archive itself stays in the download folder next to what was unpacked from it, while no
    // name containing ".part" may remain.
    EXPECT_TRUE(std::find(files.begin(), files.end(), "nvx-package.zip") != files.end());
    for (const std::string& f : files) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

TEST(DownloadCenterBrowser, ADownloadCutOffMidwayLeavesNoPartialFile) {
    Harness h;
    h.server.routes[kHome] = {
        "text/html",
        WebServer::page("Upgrade packages", "<a id='pkg' href='/pkg/cut.zip'>get</a>")};
    // The length promised is ten times the body, so the server breaks the connection after the
    // 60000 bytes and the download must count as failed, not as a short file.
    h.server.routes["/pkg/cut.zip"] = {"application/zip", QByteArray(60000, 'x'), 0, 600000,
                                       "cut.zip"};
    // The reason after the colon is not matched, so the test does not hang on how the failure is
    // worded.
    h.dialogs.expectPrefix("The download of cut.zip failed: ");

    h.sys->startScreen.Command1_Click();
    ASSERT_TRUE(h.pageTitled("Upgrade packages"));
    SaveDialogAccepter save;
    h.web()->page()->runJavaScript("document.getElementById('pkg').click();");
    ASSERT_TRUE(waitFor([&] { return !h.dialogs.shown().empty(); })) << "the download never ended";
    pause(500);  // the engine does not write again after the failure
    EXPECT_EQ(save.accepted, 1);
    // front() is evaluated only when the check fails, which means there is at least one file to
    // name.
    EXPECT_TRUE(h.downloadFolder().empty()) << h.downloadFolder().front();
}

}  // namespace
}  // namespace nvx::test
