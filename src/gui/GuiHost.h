// Holds the program's windows and keeps them in step with their models.
//
// Windows are thin: each renders its screen model in sync() and forwards
// the user's events to the core. The host calls sync() on every window
// every 50 ms (so progress made inside a long operation shows) and right
// after each forwarded event.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace nvx::app {
class System;
}

namespace nvx::gui {

class QtEventLoop;

class View {
public:
    virtual ~View() = default;
    virtual void sync() = 0;
};

class GuiHost : public QObject {
    Q_OBJECT
public:
    explicit GuiHost(app::System& sys);
    app::System& system() { return m_sys; }
    void add(View* view) { m_views.push_back(view); }
    void remove(View* view) {
        m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    }
    // Render every window now.
    void syncAll();
    // While a modal dialog waits for the user the core cannot change any
    // model, so the windows need no rendering.
    void pause() { m_refresh.stop(); }
    void resume() { m_refresh.start(); }
    // The loop whose blocking waits hold window closes back (by default the
    // program's own, when it runs on Qt).
    void holdClosesDuring(QtEventLoop* loop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void replayCloses();

    app::System& m_sys;
    std::vector<View*> m_views;
    QTimer m_refresh;
    QtEventLoop* m_waits = nullptr;
    // Windows the user closed during a blocking wait.
    std::vector<QPointer<QObject>> m_heldCloses;
};

// Creates every window of the program on the host (AllWindows.cpp).
void createAllWindows(GuiHost& host);

}  // namespace nvx::gui
