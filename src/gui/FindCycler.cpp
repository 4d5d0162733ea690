#include "gui/FindCycler.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>

#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Profile.h"

namespace nvx::gui {

std::optional<link::ScanResult> findMyCycler(QWidget* parent, platform::EventLoop& loop,
                                             platform::AppConfig& config,
                                             platform::ProfileFiles& profile,
                                             const QString& question) {
    const QString title = "Find my cycler";
    const auto candidates =
        link::scanCandidates([&config](int n) { return config.deviceForPort(n); });
    if (candidates.empty()) {
        QMessageBox::information(parent, title, "No serial device was found on this computer.");
        return std::nullopt;
    }
    QProgressDialog progress("Asking the serial devices who they are...", QString(), 0,
                             static_cast<int>(candidates.size()), parent);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    const auto results = link::scanAll(
        loop, candidates, link::readScanLineSettings(profile),
        [&](size_t i, size_t n, const std::string& device) {
            progress.setValue(static_cast<int>(i));
            progress.setLabelText(QString("Asking %1 (%2 of %3, at most %4 s each)...")
                                      .arg(QString::fromStdString(device))
                                      .arg(i + 1)
                                      .arg(n)
                                      .arg(link::kScanReplyMs / 1000));
            QApplication::processEvents();
        });
    progress.setValue(static_cast<int>(candidates.size()));
    QStringList lines;
    int firstCycler = -1;
    for (const auto& r : results) {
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
