// The Bivex wizard's windows: Bivex2 (the warning and Proceed) and the
// checklist Bivex1. They render bivex::Wizard's models and forward clicks
// and window closes to it.
#pragma once

#include <QWidget>

#include "gui/GuiHost.h"

namespace nvx::gui {

class WizardButton;

class Bivex2Window : public QWidget, public View {
    Q_OBJECT
public:
    explicit Bivex2Window(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
    WizardButton *m_proceed, *m_back, *m_exit, *m_help;
    bool m_centred = false;
};

class Bivex1Window : public QWidget, public View {
    Q_OBJECT
public:
    explicit Bivex1Window(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
    WizardButton *m_update, *m_back, *m_exit, *m_help;
    bool m_centred = false;
};

}  // namespace nvx::gui
