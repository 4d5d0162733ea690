// The Bivex wizard's windows: Bivex2 (the warning and Proceed) and the
// checklist Bivex1. They render bivex::Wizard's models and forward clicks
// and window closes to it.
#pragma once

#include <QWidget>

#include "gui/GuiHost.h"

namespace nvx::bivex {
struct Bivex1Model;
struct Bivex2Model;
class Bivex1Commands;
class Bivex2Commands;
}  // namespace nvx::bivex

namespace nvx::gui {

class WizardButton;

class Bivex2Window : public QWidget, public View {
    Q_OBJECT
public:
    Bivex2Window(GuiHost& host, const bivex::Bivex2Model& model, bivex::Bivex2Commands& commands);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    const bivex::Bivex2Model& m_model;
    bivex::Bivex2Commands& m_commands;
    WizardButton *m_proceed, *m_back, *m_exit, *m_help;
    bool m_centred = false;
};

class Bivex1Window : public QWidget, public View {
    Q_OBJECT
public:
    Bivex1Window(GuiHost& host, const bivex::Bivex1Model& model, bivex::Bivex1Commands& commands);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    const bivex::Bivex1Model& m_model;
    bivex::Bivex1Commands& m_commands;
    WizardButton *m_update, *m_back, *m_exit, *m_help;
    bool m_centred = false;
};

}  // namespace nvx::gui
