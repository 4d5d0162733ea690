// Dialogs for tests: every box is recorded with its exact text, buttons,
// icon and title, and answered from a script. A box that the test did not
// expect fails the test.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/Dialogs.h"

namespace nvx::test {

struct ExpectedBox {
    std::string text;  // exact text; or a prefix when `prefix` is set
    ui::Answer answer = ui::Answer::OK;
    std::optional<ui::Buttons> buttons{};
    std::optional<ui::Icon> icon{};
    std::optional<std::string> title{};
    bool prefix = false;
};

class ScriptedDialogs : public ui::Dialogs {
public:
    ~ScriptedDialogs() override;

    // Queue the next expected message box (in order).
    ScriptedDialogs& expect(const std::string& text, ui::Answer answer = ui::Answer::OK);
    ScriptedDialogs& expect(ExpectedBox box);
    // Accept any box starting with `prefix`.
    ScriptedDialogs& expectPrefix(const std::string& prefix, ui::Answer answer = ui::Answer::OK);
    // Queue the answer of the next input prompt (nullopt: Cancel).
    ScriptedDialogs& expectInput(std::optional<std::string> answer);
    // Answer every box with OK without failing (for tests that do not care).
    void setLenient(bool on) { m_lenient = on; }

    ui::Answer messageBox(const ui::MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const ui::InputRequest& request) override;

    const std::vector<ui::MessageBoxRequest>& shown() const { return m_shown; }
    const std::vector<ui::InputRequest>& prompts() const { return m_prompts; }
    std::vector<std::string> texts() const;
    bool allAnswered() const { return m_script.empty() && m_inputs.empty(); }
    void clear();

private:
    std::deque<ExpectedBox> m_script;
    std::deque<std::optional<std::string>> m_inputs;
    std::vector<ui::MessageBoxRequest> m_shown;
    std::vector<ui::InputRequest> m_prompts;
    bool m_lenient = false;
};

}  // namespace nvx::test
