// Every window of the program on the host. Each line adds one window; its
// model lives in the core. Only the start screen is made at once: every
// other window is made the first time its model asks for it to be shown,
// since most runs open few of them and each one made costs the start-up
// time and memory.
#include "gui/AllWindows.h"

#include <functional>

#include "bivex/KermitTransfer.h"
#include "bivex/Wizard.h"
#include "gui/BivexWindows.h"
#include "gui/DialupWindows.h"
#include "gui/Form1Window.h"
#include "gui/GuiHost.h"
#include "gui/KermitWindows.h"
#include "gui/MainWindow.h"
#include "gui/TransferWindows.h"
#include "gui/WinSeekWindow.h"

namespace nvx::gui {

namespace {

// Owned by the host (a child of it), so it goes when the host goes, made
// window or not.
class WhenShown : public QObject, public View {
public:
    WhenShown(GuiHost& host, std::function<const ui::ScreenState&()> screen,
              std::function<View*()> make)
        : QObject(&host), m_screen(std::move(screen)), m_make(std::move(make)) {}
    void sync() override {
        if (!m_view) {
            if (!m_screen().visible) return;
            m_view = m_make();
        }
        m_view->sync();
    }
    std::optional<uint64_t> revision() const override {
        return m_view ? m_view->revision() : std::nullopt;
    }
    bool shown() const override { return m_view ? m_view->shown() : m_screen().visible; }

private:
    std::function<const ui::ScreenState&()> m_screen;
    std::function<View*()> m_make;
    View* m_view = nullptr;
};

void addWhenShown(GuiHost& host, std::function<const ui::ScreenState&()> screen,
                  std::function<View*()> make) {
    host.add(new WhenShown(host, std::move(screen), std::move(make)));
}

}  // namespace

void createAllWindows(GuiHost& host, const ProgramWindows& w) {
    addWhenShown(
        host, [m = &w.form1.model]() -> const ui::ScreenState& { return m->screen; },
        [&host, parts = w.form1] { return new Form1Window(host, parts); });
    addWhenShown(
        host,
        [s = &w.settings.service]() -> const ui::ScreenState& { return s->settingsWindow.screen; },
        [&host, parts = w.settings] { return new SettingsWindow(host, parts); });
    host.add(new MainWindow(host, w.start));
    addWhenShown(
        host, [m = &w.about.model]() -> const ui::ScreenState& { return m->screen; },
        [&host, parts = w.about] { return new AboutWindow(host, parts); });
    addWhenShown(
        host, [m = &w.readme]() -> const ui::ScreenState& { return m->screen; },
        [m = &w.readme] { return new ReadmeWindow(*m); });
    addWhenShown(
        host, [m = &w.search.model]() -> const ui::ScreenState& { return m->screen; },
        [&host, parts = w.search] { return new WinSeekWindow(host, parts); });
    bivex::KermitTransfer& kermit = w.kermit;
    addWhenShown(
        host, [&kermit]() -> const ui::ScreenState& { return kermit.form7.screen; },
        [&host, &kermit] { return new Form7Window(host, kermit.form7, kermit); });
    addWhenShown(
        host, [&kermit]() -> const ui::ScreenState& { return kermit.form8.screen; },
        [&host, &kermit] { return new Form8Window(host, kermit.form8, kermit); });
    addWhenShown(
        host, [&kermit]() -> const ui::ScreenState& { return kermit.transferStat.screen; },
        [&host, &kermit] {
            return new TransferStatWindow(host, kermit.transferStat, kermit.progress, kermit);
        });
    bivex::Wizard& wizard = w.wizard;
    addWhenShown(
        host, [&wizard]() -> const ui::ScreenState& { return wizard.bivex2.screen; },
        [&host, &wizard] { return new Bivex2Window(host, wizard.bivex2, wizard); });
    addWhenShown(
        host, [&wizard]() -> const ui::ScreenState& { return wizard.bivex1.screen; },
        [&host, &wizard] { return new Bivex1Window(host, wizard.bivex1, wizard); });
    dialup::Dialup& dialup = w.dialup;
    addWhenShown(
        host, [&dialup]() -> const ui::ScreenState& { return dialup.ConnectStatus; },
        [&dialup] { return new ConnectStatusWindow(dialup); });
    addWhenShown(
        host, [&dialup]() -> const ui::ScreenState& { return dialup.Form28; },
        [&dialup] { return new Form28Window(dialup); });
    // A transfer window's model too is made when it is first asked for.
    ui::TransferWindows& transfers = w.transfers;
    for (int i = 0; i < ui::kTransferItemCount; ++i) {
        const auto item = static_cast<ui::TransferItem>(i);
        addWhenShown(
            host,
            [&transfers, item]() -> const ui::ScreenState& {
                return transfers.window(item).model.screen;
            },
            [&host, &transfers, item] {
                return new TransferWindowView(host, transfers.window(item));
            });
    }
}

}  // namespace nvx::gui
