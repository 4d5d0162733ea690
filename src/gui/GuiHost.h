// Holds the program's windows and keeps them in step with their models.
//
// Windows are thin: each renders its screen model in sync() and forwards
// the user's events to the core. Right after each forwarded event the host
// renders every window. Otherwise it refreshes at most every 50 ms (so
// progress made inside a long operation shows): it renders the windows
// that are shown and whose models have changed since they were last
// rendered. On the program's Qt loop a refresh follows only program code
// that ran (a tick, a wait, a posted function), so an idle program wakes
// for nothing; on another loop (a test's) it refreshes every 50 ms.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"

namespace nvx::gui {

class QtEventLoop;

class View {
public:
    virtual ~View() = default;
    // Render the models onto the widgets.
    virtual void sync() = 0;
    // A number that moves whenever anything the view renders has changed
    // (its models' revisions and whether they ask to be shown). Without
    // one the view is rendered on every refresh.
    virtual std::optional<uint64_t> revision() const { return std::nullopt; }
    // On screen, or its model asks to be: a view that is neither has
    // nothing to render.
    virtual bool shown() const { return true; }
};

class GuiHost : public QObject {
    Q_OBJECT
public:
    // Refreshes on `loop`'s activity when it is the program's Qt loop.
    explicit GuiHost(platform::EventLoop& loop);
    void add(View* view) { m_views.push_back(view); }
    void remove(View* view) {
        m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
        m_rendered.erase(view);
    }
    // Render every window now, changed or not (after an event the user
    // made, which may have changed any model).
    void syncAll();
    // Render the shown windows whose revision has moved since they were
    // last rendered (what the refresh timer does).
    void refresh();
    // While a modal dialog waits for the user the core cannot change any
    // model, so the windows need no rendering.
    void pause() {
        m_paused = true;
        m_refresh.stop();
    }
    void resume() {
        m_paused = false;
        m_refresh.start();
    }
    // The loop whose blocking waits hold window closes back (by default the
    // program's own, when it runs on Qt).
    void holdClosesDuring(QtEventLoop* loop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void replayCloses();
    void render(View* view);

    platform::EventLoop& m_loop;
    std::vector<View*> m_views;
    // The revision each view had when it was last rendered.
    std::unordered_map<const View*, std::optional<uint64_t>> m_rendered;
    QTimer m_refresh;
    bool m_paused = false;
    QtEventLoop* m_waits = nullptr;
    // Windows the user closed during a blocking wait.
    std::vector<QPointer<QObject>> m_heldCloses;
};

}  // namespace nvx::gui
