// The search window WinSeek: the criteria view (drive, folder and file
// lists, the pattern) and the results view (found files and their count),
// rendered from inventory::WinSeek; clicks go to the search window's
// commands (the directory search).
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "gui/GuiHost.h"
#include "inventory/FileSearch.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nvx::gui {

class WinSeekWindow : public QWidget, public View {
    Q_OBJECT
public:
    struct Parts {
        const inventory::WinSeek& model;
        inventory::WinSeekCommands& commands;
    };
    WinSeekWindow(GuiHost& host, Parts parts);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    template <typename F>
    void forward(F f);
    int dirIndexOfRow(int row) const;

    GuiHost& m_host;
    const inventory::WinSeek& m_model;
    inventory::WinSeekCommands& m_commands;
    QWidget* m_picture1 = nullptr;
    QWidget* m_picture2 = nullptr;
    QComboBox* m_drvList = nullptr;
    QListWidget* m_dirList = nullptr;
    QListWidget* m_filList = nullptr;
    QLineEdit* m_spec = nullptr;
    QListWidget* m_found = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_scanFolder = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_exit = nullptr;
    // What the lists show now, so they are rebuilt only when it changes.
    std::vector<std::string> m_shownDirs, m_shownFiles, m_shownFound, m_shownDrives;
    int m_ancestorRows = 0;
};

}  // namespace nvx::gui
