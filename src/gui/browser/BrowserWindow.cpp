// The download center's window, frmBrowser, on Qt WebEngine. Built into a
// library of its own (nvx_browser.so), loaded when the window is first
// shown.
//
// The window renders the core's model (caption, address box, toolbar,
// download line) and forwards its events; the web view is its Browser.
// Every load of the window gets a fresh page, so a closed and reopened
// window starts without history. Downloads go where the core says, under a
// temporary name, and the core hears how each one ended.
#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <utility>

#include "gui/BrowserPlugin.h"
#include "platform/Text.h"

namespace nvx::gui {
namespace {

// Twips to logical pixels, as for every other window of the program.
int tw(int twips) { return (twips + 6) / 12; }
// The core keeps its text in code page 1252 and Qt works in Unicode, so text shown or read here
// crosses through UTF-8. File names and paths do not take this way: they are handed over as UTF-8
// without conversion.
QString toQt(const std::string& cp1252) {
    return QString::fromStdString(platform::cp1252ToUtf8(cp1252));
}
std::string fromQt(const QString& text) { return platform::utf8ToCp1252(text.toStdString()); }

// The window's background, a vertical gradient from light to darker blue-grey. It is measured from
// the current height on each paint, so it ends exactly at the bottom edge.
class Body : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0xe8, 0xee, 0xf6));
        g.setColorAt(1, QColor(0xb9, 0xc9, 0xdd));
        p.fillRect(rect(), g);
    }
};

// One object in three roles: the Qt window, the plugin the program drives, and the Browser the
// core gives orders to. State comes in through sync(), which copies the model into the widgets;
// user actions go out through m_events, mostly followed by render() so that the core's answer
// reaches the screen. The events object is held by reference and must outlive the window.
class BrowserWindow : public QMainWindow, public BrowserWindowPlugin, public download::Browser {
public:
    // Builds the fixed parts of the window. The web view is not among them: it is made by open()
    // and is null until then, so the other methods test m_web before they use it.
    explicit BrowserWindow(download::BrowserEvents& events) : m_events(events) {
        setObjectName("frmBrowser");
        // CustomizeWindowHint drops the default title bar buttons, so the title and the close
        // button are what remains.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
        using F = download::FrmBrowser;
        m_body = new Body(this);
        m_body->setFixedSize(tw(F::kInnerWidthTwips), tw(F::kInnerHeightTwips));
        setCentralWidget(m_body);

        m_picAddress = new QWidget(m_body);
        m_picAddress->setObjectName("picAddress");
        m_picAddress->setGeometry(0, 0, tw(F::kInnerWidthTwips), tw(F::kPicAddressHeight));
        m_lblAddress = new QLabel(m_picAddress);
        m_lblAddress->setObjectName("lblAddress");
        QFont tahoma("Tahoma");
        tahoma.setPointSizeF(8.25);
        m_lblAddress->setFont(tahoma);
        m_lblAddress->setGeometry(tw(F::kLblLeft), tw(F::kLblTop), tw(F::kLblWidth),
                                  tw(F::kLblHeight));
        m_cboAddress = new QComboBox(m_picAddress);
        m_cboAddress->setObjectName("cboAddress");
        m_cboAddress->setToolTip(F::cboAddressTip);
        // The filter sees Enter before the combo box does; eventFilter() turns it into the core's
        // key press event.
        m_cboAddress->installEventFilter(this);
        m_lblAddress->setBuddy(m_cboAddress);
        // activated is emitted for a choice made by the user and not for setCurrentIndex(), so the
        // changes sync() makes to the box do not come back as clicks.
        connect(m_cboAddress, &QComboBox::activated, this, [this](int) {
            m_events.cboAddress_Click();
            m_events.render();
        });

        m_toolBar = new QToolBar(m_body);
        m_toolBar->setObjectName("tbToolBar");
        // The bar takes the strip from the address row down to 1200 twips, which tw() makes (1200
        // + 6) / 12 = 100 pixels. The download widgets below are placed over its right part.
        m_toolBar->setGeometry(0, tw(F::kPicAddressHeight), tw(F::kInnerWidthTwips),
                               tw(1200 - F::kPicAddressHeight));
        m_toolBar->setMovable(false);
        m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

        m_downloadText = new QLabel(m_body);
        m_downloadText->setObjectName("lblDownload");
        m_downloadText->setGeometry(tw(3600), tw(F::kPicAddressHeight + 100), tw(5000), tw(300));
        m_downloadBar = new QProgressBar(m_body);
        m_downloadBar->setObjectName("prgDownload");
        m_downloadBar->setGeometry(tw(8700), tw(F::kPicAddressHeight + 110), tw(2300), tw(280));
        m_downloadBar->setRange(0, 100);
        m_cancelDownload = new QPushButton("Cancel", m_body);
        m_cancelDownload->setObjectName("cmdCancelDownload");
        m_cancelDownload->setGeometry(tw(8700), tw(F::kPicAddressHeight + 420), tw(1200), tw(330));
        m_cancelDownload->setVisible(false);
        connect(m_cancelDownload, &QPushButton::clicked, this, [this] {
            m_events.cmdCancelDownload_Click();
            m_events.render();
        });

        // One profile for the window's life, kept in memory only; its
        // downloads land where the core says.
        m_profile = new QWebEngineProfile(this);
        // The signal comes from the profile and not from a page, so this one connection also
        // serves the pages that later calls of open() create.
        connect(m_profile, &QWebEngineProfile::downloadRequested, this,
                &BrowserWindow::onDownloadRequested);

        // The body has a fixed size, so the hint already holds the final size of the window, and
        // fixing it keeps the user from resizing.
        setFixedSize(sizeHint());
    }

    // Qt WebEngine wants a page deleted before its profile. Left to the destruction of child
    // objects that order would not be assured, so both go here by hand. dropPage() may still
    // report a cancelled download, so the events object has to be alive at this point.
    ~BrowserWindow() override {
        dropPage();
        delete m_profile;
    }

    // ---- BrowserWindowPlugin

    download::Browser* open() override {
        // A second open() without an unload in between also starts from nothing: the old page and
        // its download go first.
        dropPage();
        m_web = new QWebEngineView(m_body);
        m_web->setObjectName("brwWebBrowser");
        // The view is the page's parent, so deleting the view in dropPage() takes the page and its
        // history with it.
        m_web->setPage(new QWebEnginePage(m_profile, m_web));
        const auto& b = m_events.model().brwWebBrowser;
        m_web->setGeometry(tw(b.left), tw(b.top), tw(b.width), tw(b.height));
        // Covers loads that did not come through navigate() or goBack(), such as a link clicked in
        // the page.
        connect(m_web, &QWebEngineView::loadStarted, this, [this] { m_loading = true; });
        // The success flag is not looked at: a load that failed also ends the busy state and is
        // reported as complete.
        connect(m_web, &QWebEngineView::loadFinished, this, [this](bool) {
            m_loading = false;
            m_events.brwWebBrowser_DocumentComplete();
            m_events.render();
        });
        m_web->show();
        return this;
    }

    // Joins the model's revision and its visibility in one number, with visibility in the lowest
    // bit. Revision 5 gives 11 while visible and 10 while hidden, so showing or hiding changes the
    // number even when the revision stays the same.
    std::optional<uint64_t> revision() const override {
        const download::FrmBrowser& m = m_events.model();
        return m.screen.revision * 2 + (m.screen.visible ? 1 : 0);
    }
    // isVisible() counts too: a window the model has already hidden still needs a sync() to take
    // it off the screen.
    bool shown() const override {
        const download::FrmBrowser& m = m_events.model();
        // An unloaded window still has its page to drop.
        return m.screen.visible || isVisible() || (!m.screen.loaded && m_web);
    }

    // Brings the widgets in line with the model. Dropping the page and setting the caption happen
    // on each call; the rest is skipped when neither the revision nor the visibility has changed.
    void sync() override {
        const download::FrmBrowser& m = m_events.model();
        if (!m.screen.loaded && m_web) dropPage();
        const QString caption = toQt(m.screen.caption);
        if (windowTitle() != caption) setWindowTitle(caption);
        if (m.screen.revision == m_revision && isVisible() == m.screen.visible) return;
        m_revision = m.screen.revision;

        m_lblAddress->setText(toQt(m.lblAddress.text));
        const auto& c = m.cboAddress;
        m_cboAddress->setGeometry(tw(c.left), tw(c.top), tw(c.width), tw(c.height));
        QStringList items;
        for (const std::string& i : c.items) items << toQt(i);
        // The list is rebuilt only when it differs, because clear() also drops the current choice.
        // Comparing the counts first keeps the index within both lists, and the loop ends at the
        // first difference.
        bool same = m_cboAddress->count() == items.size();
        for (int i = 0; same && i < items.size(); ++i) same = m_cboAddress->itemText(i) == items[i];
        if (!same) {
            m_cboAddress->clear();
            m_cboAddress->addItems(items);
        }
        // Locked: the text is the model's and the user cannot edit it.
        m_cboAddress->setEditable(!c.locked);
        if (m_cboAddress->currentText() != toQt(c.text)) {
            const int at = m_cboAddress->findText(toQt(c.text));
            if (at >= 0) m_cboAddress->setCurrentIndex(at);
        }
        if (m_web) {
            const auto& b = m.brwWebBrowser;
            m_web->setGeometry(tw(b.left), tw(b.top), tw(b.width), tw(b.height));
        }
        syncToolBar(m);
        m_downloadText->setVisible(m.download.visible);
        m_downloadText->setText(toQt(m.download.text));
        // A negative percent means there is no figure to show: the bar is hidden and keeps its old
        // value while the text stays.
        m_downloadBar->setVisible(m.download.visible && m.download.percent >= 0);
        if (m.download.percent >= 0) m_downloadBar->setValue(m.download.percent);
        m_cancelDownload->setVisible(m.download.visible && m.download.cancellable);

        // Showing comes before centring, since the frame around the window gets its real size only
        // once the window is on the screen.
        if (m.screen.visible != isVisible()) setVisible(m.screen.visible);
        // The model asks for centring and raising by changing a number. Each new value is acted on
        // once, and the user may move the window freely until the next one.
        if (m.centred != m_centred) {
            m_centred = m.centred;
            centre();
        }
        if (m.raised != m_raised) {
            m_raised = m.raised;
            raise();
            activateWindow();
        }
    }

    // ---- Browser

    bool navigate(const std::string& address) override {
        // True means that a load was asked for, not that it succeeded; without a page or with an
        // unusable address nothing starts and the busy state is left alone.
        if (!m_web) return false;
        // fromUserInput() accepts what people type, so a bare host name gets its scheme here.
        const QUrl url = QUrl::fromUserInput(toQt(address));
        if (!url.isValid()) return false;
        m_loading = true;  // busy from the moment the page is asked for
        m_web->load(url);
        return true;
    }
    bool goBack() override {
        if (!m_web || !m_web->history()->canGoBack()) return false;
        // Set at once, as in navigate(), so that busy() does not answer false before the engine
        // emits loadStarted.
        m_loading = true;
        m_web->back();
        return true;
    }
    bool busy() const override { return m_loading; }
    // Both fields are cleared before cancel(), because the cancel makes the request signal its end
    // and the handlers compare it with m_download. The core gave this order itself, so no
    // downloadFinished() is sent from here.
    void cancelDownload() override {
        if (!m_download) return;
        QWebEngineDownloadRequest* running = m_download;
        m_download = nullptr;
        m_downloadActive = false;
        running->cancel();
    }

    std::string locationName() const override {
        return m_web ? fromQt(m_web->title()) : std::string();
    }

protected:
    // The window never closes on its own. The core is told of the wish, and sync() hides the
    // window once the model says so.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        m_events.Form_Unload();
        m_events.render();
    }

    // Return and the keypad's Enter both reach the core as character 13. Returning true keeps the
    // key from the combo box, which would otherwise act on it as well.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_cboAddress && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                m_events.cboAddress_KeyPress(13);
                m_events.render();
                return true;
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }

private:
    // Centres within the area left free by panels. On a screen whose area starts at 0 and is 1920
    // wide, a window of 800 goes to x = 560; adding left and top keeps the result right on a
    // second screen.
    void centre() {
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!s) return;
        const QRect area = s->availableGeometry();
        const QSize size = frameGeometry().size().isValid() ? frameGeometry().size() : this->size();
        move(area.left() + (area.width() - size.width()) / 2,
             area.top() + (area.height() - size.height()) / 2);
    }

    // The keys alone decide whether the buttons are rebuilt; caption, tip and icon are read again
    // only when the list of keys changes.
    void syncToolBar(const download::FrmBrowser& m) {
        QStringList keys;
        for (const auto& b : m.tbToolBar) keys << QString::fromStdString(b.key);
        if (keys == m_toolKeys) return;
        m_toolKeys = keys;
        for (QAction* a : m_toolBar->actions()) {
            // removeAction() takes the action off the bar but does not free it. actions() returned
            // a list of its own, so removing inside the loop is fine.
            m_toolBar->removeAction(a);
            delete a;
        }
        for (const auto& b : m.tbToolBar) {
            QAction* a = m_toolBar->addAction(iconFor(b.key), toQt(b.key));
            a->setObjectName("tb" + QString::fromStdString(b.key));
            a->setToolTip(toQt(b.tip));
            // The key is copied into the handler, because b refers to the model's list, which may
            // change before the button is pressed.
            const std::string key = b.key;
            connect(a, &QAction::triggered, this, [this, key] {
                m_events.tbToolBar_ButtonClick(key);
                m_events.render();
            });
        }
    }

    QIcon iconFor(const std::string& key) const {
        // The back arrow also serves for a key that none of the tests below knows.
        QStyle::StandardPixmap p = QStyle::SP_ArrowBack;
        if (key == "Forward") p = QStyle::SP_ArrowForward;
        if (key == "Stop") p = QStyle::SP_BrowserStop;
        if (key == "Refresh") p = QStyle::SP_BrowserReload;
        if (key == "Home") p = QStyle::SP_DirHomeIcon;
        if (key == "Search") p = QStyle::SP_FileDialogContentsView;
        return style()->standardIcon(p);
    }

    // The page of an unloaded window goes, and any download it was running.
    void dropPage() {
        // m_web is emptied first and the view deleted last, so whatever the core calls during the
        // report below already finds no page.
        QWebEngineView* web = std::exchange(m_web, nullptr);
        m_loading = false;
        if (m_download) {
            QWebEngineDownloadRequest* running = m_download;
            // Forgotten before cancel(), so the request's own end signal is ignored and the end is
            // reported by the line after it.
            m_download = nullptr;
            running->cancel();
            finishDownload({download::DownloadEnd::Kind::Cancelled, ""});
        }
        delete web;
    }

    // Takes a request from the core's first answer, through the save dialog, to the accepted
    // download. Each way out before accept() cancels the request, so nothing is written without
    // the core's consent and the user's choice.
    void onDownloadRequested(QWebEngineDownloadRequest* request) {
        m_loading = false;  // a link that became a download loads no page
        // The id and the flag are kept beside m_download because that pointer turns null when the
        // engine deletes the request object.
        if (m_downloadActive && request->id() == m_downloadId) {
            // The engine asks again for a download it is running when it
            // wants to resume it after the connection broke. It is not
            // resumed: the partial file goes and the user is told.
            request->cancel();
            finishDownload({download::DownloadEnd::Kind::ConnectionLost, ""});
            return;
        }
        const std::string target =
            m_events.downloadTarget(request->suggestedFileName().toStdString());
        // An empty target is the core's refusal.
        if (target.empty()) {
            request->cancel();
            return;
        }
        // The download folder unless the user picks another place.
        QFileDialog dialog(this, "Save the download");
        dialog.setObjectName("dlgSaveDownload");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDirectory(QFileInfo(QString::fromStdString(target)).absolutePath());
        dialog.selectFile(QFileInfo(QString::fromStdString(target)).fileName());
        // The core has not been told of a start at this point, so a closed dialog needs no report.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            request->cancel();
            return;
        }
        const std::string partialPath =
            m_events.downloadStarted(dialog.selectedFiles().first().toStdString());
        // The core answers with the temporary path to write to, or with an empty one if it will
        // not go on. It may have changed its model in either case, hence the render().
        if (partialPath.empty()) {
            request->cancel();
            m_events.render();
            return;
        }
        const QFileInfo partial(QString::fromStdString(partialPath));
        // Folder and name must be set before accept(); the engine ignores them afterwards.
        request->setDownloadDirectory(partial.absolutePath());
        request->setDownloadFileName(partial.fileName());
        // Recorded before accept(), since the handlers below act only for the request that
        // m_download names.
        m_download = request;
        m_downloadId = request->id();
        m_downloadActive = true;
        connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, this, [this, request] {
            // Signals of a request that was cancelled or replaced are dropped here. The total is
            // -1 when the server did not give a size and is passed on as it is.
            if (m_download == request)
                m_events.downloadProgress(request->receivedBytes(), request->totalBytes());
        });
        connect(request, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, request] {
            if (request->isFinished() && m_download == request) onDownloadFinished(request);
        });
        request->accept();
        m_events.render();
    }

    // Translates the engine's final state into the core's few kinds of ending. A reason text is
    // added only for an interrupted download.
    void onDownloadFinished(QWebEngineDownloadRequest* request) {
        using R = QWebEngineDownloadRequest;
        using Kind = download::DownloadEnd::Kind;
        download::DownloadEnd end;
        switch (request->state()) {
            case R::DownloadCompleted:
                end.kind = Kind::Completed;
                break;
            case R::DownloadCancelled:
                end.kind = Kind::Cancelled;
                break;
            default:
                // An interruption is sorted by what the user can do about it: a full disk and a
                // lost connection have kinds of their own, and a reason not named here becomes
                // Failed.
                switch (request->interruptReason()) {
                    case R::FileNoSpace:
                        end.kind = Kind::DiskFull;
                        break;
                    case R::NetworkFailed:
                    case R::NetworkTimeout:
                    case R::NetworkDisconnected:
                    case R::NetworkServerDown:
                    case R::ServerFailed:
                    case R::ServerBadContent:
                        end.kind = Kind::ConnectionLost;
                        break;
                    case R::UserCanceled:
                        end.kind = Kind::Cancelled;
                        break;
                    default:
                        end.kind = Kind::Failed;
                }
                // The text is read before the cancel() below, which changes the state of the
                // request.
                end.reason = fromQt(request->interruptReasonString());
                // No resuming behind our back: the partial file goes now.
                request->cancel();
        }
        finishDownload(end);
    }

    // The common end of a download that the core did not cancel itself. The state is cleared
    // first, so the core finds no running download if it calls back while handling the event.
    void finishDownload(const download::DownloadEnd& end) {
        m_download = nullptr;
        m_downloadActive = false;
        m_events.downloadFinished(end);
        m_events.render();
    }

    download::BrowserEvents& m_events;
    QWidget* m_body = nullptr;
    QWidget* m_picAddress = nullptr;
    QLabel* m_lblAddress = nullptr;
    QComboBox* m_cboAddress = nullptr;
    QToolBar* m_toolBar = nullptr;
    QStringList m_toolKeys;
    QLabel* m_downloadText = nullptr;
    QProgressBar* m_downloadBar = nullptr;
    QPushButton* m_cancelDownload = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_web = nullptr;
    // The request belongs to the engine, which may delete it; the QPointer then reads as null
    // instead of dangling.
    QPointer<QWebEngineDownloadRequest> m_download;
    // Has a meaning only while m_downloadActive is true.
    quint32 m_downloadId = 0;
    bool m_downloadActive = false;
    bool m_loading = false;
    // All bits set, so the first sync() does not take the untouched widgets for up to date.
    uint64_t m_revision = ~uint64_t(0);
    uint64_t m_centred = 0, m_raised = 0;
};

}  // namespace
}  // namespace nvx::gui

// The entry point the program looks up by name after loading the library: C linkage keeps the name
// plain and the visibility attribute keeps it exported. The events pointer must not be null, and
// the new window belongs to the caller.
extern "C" __attribute__((visibility("default"))) nvx::gui::BrowserWindowPlugin*
nvx_create_browser_window(nvx::download::BrowserEvents* events) {
    // The browser engine refuses to run as root inside its sandbox; the
    // sandbox is switched off for root only.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return new nvx::gui::BrowserWindow(*events);
}
