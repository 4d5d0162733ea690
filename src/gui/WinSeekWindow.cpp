/*
 * Shows a file search in two panels, one for the criteria and one for the results, drawn from a
 * model that this code only reads. User actions go through forward, which runs a command and then
 * syncAll on the host, and sync copies the changed model back into the widgets. The handlers
 * listen to signals that Qt sends for user actions only, so the changes made by sync do not come
 * back as commands. Copies of the last shown rows let sync rebuild a list only when its contents
 * differ. The folder list mixes ancestors, current folder and subfolders, so rows and model
 * indices are converted in both directions using the number of ancestor rows.
 */
#include "gui/WinSeekWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "gui/Render.h"

namespace nvx::gui {

namespace {

// The last component of a folder ("C:\A\dload" -> "dload"; "C:\" -> "c:\").
QString folderName(const std::string& path) {
    // Up to three characters is taken as a drive root and kept whole, because cutting after its
    // backslash would leave an empty name.
    if (path.size() <= 3) return hostToQt(path).toLower();
    const auto cut = path.find_last_of('\\');
    return hostToQt(cut == std::string::npos ? path : path.substr(cut + 1));
}

// Replaces all rows, which also loses selection and scroll position, so sync calls it only after
// finding a difference.
void setRows(QListWidget* list, const std::vector<std::string>& rows) {
    list->clear();
    for (const auto& r : rows) list->addItem(hostToQt(r));
}

}  // namespace

// Runs a command, then lets the host bring the windows up to date. The command may change what the
// lists hold, so callers read what they need from the widgets before calling this.
template <typename F>
void WinSeekWindow::forward(F f) {
    f();
    m_host.syncAll();
}

// Holds references to the host, model and commands, so they must outlive the window. It has no
// parent widget, so no parent deletes it.
WinSeekWindow::WinSeekWindow(GuiHost& host, Parts parts)
    : QWidget(nullptr), m_host(host), m_model(parts.model), m_commands(parts.commands) {
    setObjectName("WinSeek");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xc0, 0xc0, 0xc0));
    setPalette(pal);
    QFont f("MS Sans Serif");
    f.setPointSizeF(8.25);
    f.setBold(true);
    setFont(f);
    // Sizes are in twips at 12 to the pixel, rounded: 4050 by 4350 becomes 338 by 363 pixels.
    setFixedSize(tw(4050), tw(4350));
    const auto& m = m_model;

    m_picture1 = new QWidget(this);
    m_picture1->setObjectName("Picture1");
    place(m_picture1, 0, 120, 4095, 3015);
    // A QLabel without a buddy would show the ampersand that marks a shortcut key, so it is
    // removed. The buttons keep theirs, as Qt turns it into an underlined shortcut.
    auto* criteria = new QLabel(toQt(m.lblCriteria.text).replace("&", ""), m_picture1);
    criteria->setObjectName("lblCriteria");
    place(criteria, 600, 120, 1335, 255);
    m_spec = new QLineEdit(m_picture1);
    m_spec->setObjectName("txtSearchSpec");
    place(m_spec, 2040, 120, 1575, 285);
    m_spec->installEventFilter(this);
    // textEdited is sent for typing but not for setText, so sync can fill the field without
    // triggering the change command.
    connect(m_spec, &QLineEdit::textEdited, this, [this](const QString& t) {
        forward([&] { m_commands.txtSearchSpec_Change(hostFromQt(t)); });
    });
    m_drvList = new QComboBox(m_picture1);
    m_drvList->setObjectName("drvList");
    place(m_drvList, 2160, 480, 1575, 315);
    connect(m_drvList, &QComboBox::activated, this, [this](int i) {
        // The drive is copied out first, because the syncAll in forward may clear and refill the
        // combo box.
        const std::string drive = fromQt(m_drvList->itemText(i));
        forward([&] { m_commands.drvList_Change(drive); });
    });
    m_dirList = new QListWidget(m_picture1);
    m_dirList->setObjectName("dirList");
    place(m_dirList, 2160, 840, 1575, 1665);
    m_dirList->installEventFilter(this);
    connect(m_dirList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The row is turned into an index before the command runs: the sync afterwards may rebuild
        // the list and delete the item.
        const int index = dirIndexOfRow(m_dirList->row(item));
        forward([&] { m_commands.dirList_Click(index); });
    });
    connect(m_dirList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int index = dirIndexOfRow(m_dirList->row(item));
        // Both commands share one forward, so the click selects the folder and the double click
        // acts on it before syncAll redraws the list.
        forward([&] {
            m_commands.dirList_Click(index);
            m_commands.dirList_DblClick();
        });
    });
    m_filList = new QListWidget(m_picture1);
    m_filList->setObjectName("filList");
    place(m_filList, 120, 480, 1935, 2040);

    m_picture2 = new QWidget(this);
    m_picture2->setObjectName("Picture2");
    // The position comes from the model and is followed again in sync. The panel stays hidden
    // until sync shows it.
    place(m_picture2, m.Picture2Left, m.Picture2Top, 4215, 2655);
    m_picture2->setVisible(false);
    auto* foundLabel = new QLabel(toQt(m.lblfound.text).replace("&", ""), m_picture2);
    foundLabel->setObjectName("lblfound");
    place(foundLabel, 120, 120, 1095, 255);
    m_count = new QLabel(m_picture2);
    m_count->setObjectName("lblCount");
    place(m_count, 1200, 120, 1095, 255);
    m_found = new QListWidget(m_picture2);
    m_found->setObjectName("lstFoundFiles");
    place(m_found, 240, 360, 3735, 1815);  // kept inside the window's width
    // The walk's progress, in two added lines under the found files.
    QFont plain = font();
    plain.setBold(false);
    m_scanFolder = new QLabel(m_picture2);
    m_scanFolder->setObjectName("lblScanFolder");
    m_scanFolder->setFont(plain);
    place(m_scanFolder, 240, 2205, 3735, 210);
    m_progress = new QLabel(m_picture2);
    m_progress->setObjectName("lblProgress");
    m_progress->setFont(plain);
    place(m_progress, 240, 2415, 3735, 210);

    m_search = new QPushButton(this);
    m_search->setObjectName("cmdSearch");
    m_search->setDefault(true);
    m_search->setAutoDefault(true);
    place(m_search, 120, 3360, 1200, 600);
    connect(m_search, &QPushButton::clicked, this,
            [this] { forward([&] { m_commands.cmdSearch_Click(); }); });
    m_exit = new QPushButton(this);
    m_exit->setObjectName("cmdExit");
    place(m_exit, 1440, 3360, 1200, 600);
    connect(m_exit, &QPushButton::clicked, this,
            [this] { forward([&] { m_commands.cmdExit_Click(); }); });

    // Comes last because it may show the window, and child widgets added to a visible parent stay
    // hidden until shown themselves.
    applyScreen(this, m.screen);
}

// Converts a list row to the model's index: -1 is the current folder, lower values are ancestors
// and 0 upwards are subfolders. With two ancestor rows, rows 0, 1, 2 and 3 become -3, -2, -1 and
// 0. Sync does the reverse, so both must change together.
int WinSeekWindow::dirIndexOfRow(int row) const {
    // Rows: the ancestors from the drive root down, the current folder,
    // then its subfolders; indices as the folder list counts them.
    if (row < m_ancestorRows) return -(m_ancestorRows - row) - 1;
    return row - m_ancestorRows - 1;
}

std::optional<uint64_t> WinSeekWindow::revision() const { return revisionOf(m_model.screen); }

bool WinSeekWindow::shown() const { return shownOrAsked(this, m_model.screen); }

void WinSeekWindow::sync() {
    const auto& m = m_model;
    applyScreen(this, m.screen);
    // A hidden window skips the rest and leaves the stored copies as they were, so the differences
    // are still found by the next sync after it is shown.
    if (!isVisible()) return;

    m_picture1->setVisible(m.Picture1.visible);
    m_picture2->move(tw(m.Picture2Left), tw(m.Picture2Top));
    m_picture2->setVisible(m.Picture2.visible);
    // Puts the results panel above the criteria panel wherever the two overlap.
    m_picture2->raise();
    m_search->setText(toQt(m.cmdSearch.text));
    m_exit->setText(toQt(m.cmdExit.text));
    apply(m_spec, m.txtSearchSpec);
    m_count->setText(toQt(m.lblCount.text));
    // A long folder keeps its start and its last component.
    const QString folder = textOf(m.lblScanFolder);
    m_scanFolder->setText(
        m_scanFolder->fontMetrics().elidedText(folder, Qt::ElideMiddle, m_scanFolder->width()));
    m_scanFolder->setToolTip(folder);
    m_scanFolder->setVisible(m.lblScanFolder.visible);
    m_progress->setText(toQt(m.lblProgress.text));
    m_progress->setVisible(m.lblProgress.visible);

    // Refilling the combo box resets its current entry, so the drive is selected after this block,
    // not before it.
    if (m_shownDrives != m.drvList.items) {
        m_drvList->clear();
        for (const auto& d : m.drvList.items) m_drvList->addItem(toQt(d));
        m_shownDrives = m.drvList.items;
    }
    // findText gives -1 for a drive that is not listed; the current selection then stays.
    const int drive = m_drvList->findText(toQt(m.drvList.drive));
    if (drive >= 0 && m_drvList->currentIndex() != drive) m_drvList->setCurrentIndex(drive);

    std::vector<std::string> dirs;
    const auto up = m.dirList.ancestors();
    // The ancestors are walked backwards so that the drive root becomes the first row.
    for (auto it = up.rbegin(); it != up.rend(); ++it) dirs.push_back(*it);
    dirs.push_back(m.dirList.path);
    for (const auto& s : m.dirList.subfolders) dirs.push_back(s);
    if (dirs != m_shownDirs) {
        m_dirList->clear();
        // Updated together with the rows, since dirIndexOfRow must count the ancestors that are on
        // screen.
        m_ancestorRows = static_cast<int>(up.size());
        for (size_t i = 0; i < dirs.size(); ++i) {
            // Indents by two spaces a level, up to the current folder's level. With two ancestors
            // the depths run 0, 1, 2, 2, so subfolders line up with the current folder.
            const int depth = static_cast<int>(std::min(i, up.size()));
            auto* item =
                new QListWidgetItem(QString(depth * 2, ' ') + folderName(dirs[i]), m_dirList);
            item->setToolTip(hostToQt(dirs[i]));
            if (static_cast<int>(i) == m_ancestorRows) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
        }
        m_shownDirs = dirs;
    }
    // Both cases come to highlighted + m_ancestorRows + 1. With two ancestors, -1 selects row 2,
    // the current folder, and 0 selects row 3, its first subfolder.
    const int row = m.dirList.highlighted >= 0 ? m.dirList.highlighted + m_ancestorRows + 1
                                               : m_ancestorRows + m.dirList.highlighted + 1;
    // An index outside the list is ignored. Setting the row here sends no itemClicked, so no
    // command runs.
    if (row >= 0 && row < m_dirList->count() && m_dirList->currentRow() != row)
        m_dirList->setCurrentRow(row);

    if (m_shownFiles != m.filList.items) {
        setRows(m_filList, m.filList.items);
        m_shownFiles = m.filList.items;
    }
    if (m_shownFound != m.lstFoundFiles.items) {
        setRows(m_found, m.lstFoundFiles.items);
        m_shownFound = m.lstFoundFiles.items;
        // Keeps the rows at the end of the list in view as it grows.
        m_found->scrollToBottom();
    }
}

// Turns focus changes of the two watched widgets into commands. The event is still passed on, so
// the widgets do their own focus handling as well.
bool WinSeekWindow::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == m_dirList && ev->type() == QEvent::FocusOut) {
        forward([&] { m_commands.dirList_LostFocus(); });
    } else if (obj == m_spec && ev->type() == QEvent::FocusIn) {
        forward([&] { m_commands.txtSearchSpec_GotFocus(); });
        // Selects the whole pattern, so that typing replaces it.
        m_spec->selectAll();
    }
    return QWidget::eventFilter(obj, ev);
}

void WinSeekWindow::closeEvent(QCloseEvent* e) {
    // Closing the search window ends the program the way ShutDown does,
    // saving CCOMM.INI and removing the advanced-mode marker on the way
    // (ShutDown unloads the search window itself).
    e->ignore();
    forward([&] { m_commands.closeWindow(); });
}

}  // namespace nvx::gui
