/*
 * Runs the device scan as a sequence of modal dialogs and returns the cycler the user picked.
 * Candidates are collected first, then a port held by the program itself is either closed or set
 * aside, the rest are scanned with a progress dialog, and the results are listed for a choice.
 * Nothing is stored here: the caller gets a ScanResult, or nullopt on each path that ends without
 * a cycler.
 */
#include "gui/FindCycler.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <filesystem>

#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Profile.h"

namespace nvx::gui {

std::optional<link::ScanResult> findMyCycler(QWidget* parent, platform::EventLoop& loop,
                                             platform::AppConfig& config,
                                             platform::ProfileFiles& profile,
                                             const QString& question, const OwnPort& own) {
    const QString title = "Find my cycler";
    auto candidates = link::scanCandidates([&config](int n) { return config.deviceForPort(n); });
    if (candidates.empty()) {
        QMessageBox::information(parent, title, "No serial device was found on this computer.");
        return std::nullopt;
    }
    // The port this program holds would be reported busy: it is offered
    // for closing, else left out and named as ours.
    std::vector<link::ScanResult> heldHere;
    // An empty own.device ends the loop before its first pass. The iterator is advanced by hand
    // because erase() already returns the next element.
    for (auto it = candidates.begin(); !own.device.empty() && it != candidates.end();) {
        std::error_code ec;
        // The same device can go by two paths, such as a by-id link and /dev/ttyUSB0, so differing
        // names are also compared as files. With ec given, a path that cannot be read counts as
        // different instead of throwing.
        if (it->device != own.device && !std::filesystem::equivalent(it->device, own.device, ec)) {
            ++it;
            continue;
        }
        const QString where = QString::fromStdString(
            it->device + (it->port.empty() ? std::string() : " (" + it->port + ")"));
        const auto answer = QMessageBox::question(
            parent, title,
            QString("nvx itself has %1 open as %2, so it cannot be asked while it stays open.\n\n"
                    "Close it for the scan? (Choosing the port again opens it.)")
                .arg(where, QString::fromStdString(own.port)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // A Yes without a close function cannot free the port, so it is treated like a No and the
        // port is set aside as busy.
        if (answer == QMessageBox::Yes && own.close) {
            own.close();
            ++it;
            continue;
        }
        link::ScanResult held;
        held.device = it->device;
        held.port = it->port;
        held.status = link::ScanResult::Status::Busy;
        held.note = "held open by nvx itself as " + own.port + "; not asked";
        heldHere.push_back(held);
        it = candidates.erase(it);
    }
    // The null button text leaves the dialog without a Cancel button, so the scan runs to its end.
    QProgressDialog progress("Asking the serial devices who they are...", QString(), 0,
                             static_cast<int>(candidates.size()), parent);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    // Shows the dialog at once; by default Qt waits some seconds first.
    progress.setMinimumDuration(0);
    const auto scanned = link::scanAll(
        loop, candidates, link::readScanLineSettings(profile),
        [&](size_t i, size_t n, const std::string& device) {
            // i counts from 0: the first of three devices sets the bar to 0 and reads "1 of 3".
            progress.setValue(static_cast<int>(i));
            progress.setLabelText(QString("Asking %1 (%2 of %3, at most %4 s each)...")
                                      .arg(QString::fromStdString(device))
                                      .arg(i + 1)
                                      .arg(n)
                                      .arg(link::kScanReplyMs / 1000));
            QApplication::processEvents();
        });
    // Reaching the maximum makes the dialog reset and hide itself before the list opens.
    progress.setValue(static_cast<int>(candidates.size()));
    std::vector<link::ScanResult> results = scanned;
    results.insert(results.end(), heldHere.begin(), heldHere.end());
    QStringList lines;
    int firstCycler = -1;
    for (const auto& r : results) {
        // Taken before the line is appended, so the size is the index this line will get. The list
        // then opens on the first cycler, or on entry 0 when none answered.
        if (firstCycler < 0 && r.status == link::ScanResult::Status::Cycler)
            firstCycler = static_cast<int>(lines.size());
        lines << QString::fromStdString(link::describe(r));
    }
    bool chosen = false;
    const QString pick =
        QInputDialog::getItem(parent, title, question + "\n\nWhat answered:", lines,
                              std::max(firstCycler, 0), false, &chosen);
    if (!chosen) return std::nullopt;
    const int at = static_cast<int>(lines.indexOf(pick));
    if (at < 0) return std::nullopt;
    // lines and results were filled in step, so a position in one is valid in the other.
    const auto& r = results[static_cast<size_t>(at)];
    if (r.status != link::ScanResult::Status::Cycler) {
        QMessageBox::information(parent, title,
                                 QString("No cycler answered on %1; nothing has been changed.")
                                     .arg(QString::fromStdString(r.device)));
        return std::nullopt;
    }
    return r;
}

}  // namespace nvx::gui
