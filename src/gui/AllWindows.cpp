// Every window of the program on the host. Each line adds one window; its
// model lives in the core. Only the start screen is made at once: every
// other window is made the first time its model asks for it to be shown,
// since most runs open few of them and each one made costs the start-up
// time and memory.
#include <functional>

#include "app/System.h"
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

// The window is made on the host with `args` (its model and commands).
template <typename Window, typename... Args>
void addWhenShown(GuiHost& host, std::function<const ui::ScreenState&()> screen, Args&... args) {
    host.add(new WhenShown(host, std::move(screen),
                           [&host, &args...] { return new Window(host, args...); }));
}

}  // namespace

void createAllWindows(GuiHost& host) {
    app::System& sys = host.system();
    addWhenShown<Form1Window>(host,
                              [&sys]() -> const ui::ScreenState& { return sys.form1.screen; });
    addWhenShown<SettingsWindow>(
        host, [&sys]() -> const ui::ScreenState& { return sys.service.settingsWindow.screen; });
    host.add(new MainWindow(host));
    addWhenShown<AboutWindow>(
        host, [&sys]() -> const ui::ScreenState& { return sys.startScreen.about().screen; });
    addWhenShown<ReadmeWindow>(
        host, [&sys]() -> const ui::ScreenState& { return sys.startScreen.readme().screen; });
    addWhenShown<WinSeekWindow>(
        host, [&sys]() -> const ui::ScreenState& { return sys.search.model().screen; });
    bivex::KermitTransfer& kermit = sys.transfer;
    addWhenShown<Form7Window>(
        host, [&kermit]() -> const ui::ScreenState& { return kermit.form7.screen; }, kermit.form7,
        kermit);
    addWhenShown<Form8Window>(
        host, [&kermit]() -> const ui::ScreenState& { return kermit.form8.screen; }, kermit.form8,
        kermit);
    addWhenShown<TransferStatWindow>(
        host, [&kermit]() -> const ui::ScreenState& { return kermit.transferStat.screen; },
        kermit.transferStat, kermit.progress, kermit);
    bivex::Wizard& wizard = sys.wizard;
    addWhenShown<Bivex2Window>(
        host, [&wizard]() -> const ui::ScreenState& { return wizard.bivex2.screen; }, wizard.bivex2,
        wizard);
    addWhenShown<Bivex1Window>(
        host, [&wizard]() -> const ui::ScreenState& { return wizard.bivex1.screen; }, wizard.bivex1,
        wizard);
    addWhenShown<ConnectStatusWindow>(
        host, [&sys]() -> const ui::ScreenState& { return sys.dialup.ConnectStatus; });
    addWhenShown<Form28Window>(host,
                               [&sys]() -> const ui::ScreenState& { return sys.dialup.Form28; });
    for (int i = 0; i < ui::kTransferItemCount; ++i) {
        const auto item = static_cast<ui::TransferItem>(i);
        host.add(new WhenShown(
            host,
            [&sys, item]() -> const ui::ScreenState& {
                return sys.transferWindows.window(item).model.screen;
            },
            [&host, item] { return new TransferWindowView(host, item); }));
    }
}

}  // namespace nvx::gui
