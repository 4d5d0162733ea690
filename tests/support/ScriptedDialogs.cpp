/*
 * Answers message boxes and input prompts from two separate queues, each used in the order the
 * test filled it. Every request is recorded before its queue is looked at, so unexpected ones show
 * up in the records too. Mismatches are reported as non-fatal gtest failures, and the caller still
 * gets an answer.
 */
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace nvx::test {

ScriptedDialogs::~ScriptedDialogs() {
    // Names only the first leftover box, which is the one the program should have shown next.
    if (!m_script.empty())
        ADD_FAILURE() << "expected message box never shown: \"" << m_script.front().text << "\"";
}

ScriptedDialogs& ScriptedDialogs::expect(const std::string& text, ui::Answer answer) {
    ExpectedBox b;
    b.text = text;
    b.answer = answer;
    return expect(std::move(b));
}

ScriptedDialogs& ScriptedDialogs::expect(ExpectedBox box) {
    m_script.push_back(std::move(box));
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectPrefix(const std::string& prefix, ui::Answer answer) {
    ExpectedBox b;
    b.text = prefix;
    b.answer = answer;
    b.prefix = true;
    return expect(std::move(b));
}

ScriptedDialogs& ScriptedDialogs::expectInput(std::optional<std::string> answer) {
    m_inputs.push_back(std::move(answer));
    return *this;
}

ui::Answer ScriptedDialogs::messageBox(const ui::MessageBoxRequest& r) {
    m_shown.push_back(r);
    if (m_script.empty()) {
        if (!m_lenient) ADD_FAILURE() << "unexpected message box: \"" << r.text << "\"";
        // Lenient or not, an unscripted box gets No if it offers Yes and No, otherwise OK.
        return r.buttons == ui::Buttons::YesNo || r.buttons == ui::Buttons::YesNoCancel
                   ? ui::Answer::No
                   : ui::Answer::OK;
    }
    // The entry is used up even if the checks below fail, so one wrong text does not shift later
    // answers.
    ExpectedBox e = m_script.front();
    m_script.pop_front();
    if (e.prefix) {
        // For the prefix "Save", the box "Save file?" is cut to "Save" and matches; a text shorter
        // than the prefix is compared whole and fails.
        EXPECT_EQ(r.text.substr(0, e.text.size()), e.text) << "message box text";
    } else {
        EXPECT_EQ(r.text, e.text) << "message box text";
    }
    if (e.buttons) {
        EXPECT_EQ(ui::toString(r.buttons), ui::toString(*e.buttons))
            << "buttons of \"" << r.text << "\"";
    }
    if (e.icon) {
        EXPECT_EQ(ui::toString(r.icon), ui::toString(*e.icon)) << "icon of \"" << r.text << "\"";
    }
    if (e.title) {
        EXPECT_EQ(r.title, *e.title) << "title of \"" << r.text << "\"";
    }
    return e.answer;
}

std::optional<std::string> ScriptedDialogs::inputBox(const ui::InputRequest& r) {
    m_prompts.push_back(r);
    if (m_inputs.empty()) {
        ADD_FAILURE() << "unexpected input prompt: \"" << r.prompt << "\"";
        return std::nullopt;
    }
    auto a = m_inputs.front();
    m_inputs.pop_front();
    return a;
}

std::vector<std::string> ScriptedDialogs::texts() const {
    std::vector<std::string> out;
    for (const auto& r : m_shown) out.push_back(r.text);
    return out;
}

// Leaves the lenient setting as it is.
void ScriptedDialogs::clear() {
    m_script.clear();
    m_inputs.clear();
    m_shown.clear();
    m_prompts.clear();
}

}  // namespace nvx::test
