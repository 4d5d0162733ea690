// Identification, status check and reset of the cycler.
#include "link/Cycler.h"

#include <exception>

namespace nvx::link {

namespace {

constexpr int kWriteWaitMs = 100;
constexpr int kWriteTries = 6;
constexpr int kPollWaitMs = 500;
constexpr int kPolls = 6;
// Polls after the sixth for a reply begun but not ended: past the line
// reader's hold of a quiet line.
constexpr int kLatePolls = 3;

const char* const kCannotCommunicate = "Cannot communicate with Helion: InitCommCycler()";
const char* const kCyclerInformation = "Cycler information is : ";

}  // namespace

bool Cycler::writeWithRetries(const std::string& line) {
    auto& serial = m_line.svc.serial;
    for (int failed = 0;;) {
        const int result = serial.ComPuts(m_line.settings.Port, line);
        m_line.svc.loop.sleep(kWriteWaitMs);
        if (result != -1) return true;
        if (++failed >= kWriteTries) {
            m_line.host.report({Event::CannotCommunicate, kCannotCommunicate});
            return false;
        }
    }
}

bool Cycler::awaitReply() {
    auto& link = m_line.link;
    // A reply taken in by the sixth poll still counts; one whose line is
    // still arriving then is waited for until it ends, or, quiet, counts as
    // it stands (the line reader's hold).
    for (int polls = 0;; ++polls) {
        if (!link.LastReply.empty()) return true;
        if (polls >= kPolls && (!m_channel.replyBegun() || polls >= kPolls + kLatePolls))
            return false;
        m_line.svc.loop.sleep(kPollWaitMs);
        m_channel.CollectReply();
    }
}

void Cycler::InitCommCycler() {
    auto& link = m_line.link;
    auto& host = m_line.host;
    link.CharsSent = 0;
    m_connection.ConnectLink();
    m_line.timers.Timer1.stop();
    m_line.timers.Timer3.start();
    // A line begun before this question is no part of its answer.
    m_channel.DropPartialReply();

    if (!writeWithRetries("*IDN?\r\n")) return;
    if (awaitReply()) {
        takeIdentification();
        return;
    }

    host.report({Event::NotIdentified, "Initialization was unsuccessful, checking for Boot mode."});
    if (!writeWithRetries("FLASH?\r\n")) return;
    if (awaitReply()) {
        // A running cycler answers this question too, so the answer alone
        // does not tell boot mode: an error reply is none, and a cycler
        // that identifies itself when asked again is running (its first
        // answer was lost on the line). The boot loader does not answer
        // "*IDN?".
        const std::string answer = link.LastReply;
        const bool error = m_channel.collectedError();
        link.LastReply.clear();
        m_channel.DropPartialReply();
        m_line.timers.Timer3.start();
        if (!writeWithRetries("*IDN?\r\n")) return;
        if (awaitReply()) {
            takeIdentification();
            return;
        }
        if (!error) {
            host.report(
                {Event::CyclerInformation, std::string(kCyclerInformation) + "**BOOT Mode**"});
            link.BootMode = true;
            // The boot loader's answer, for whoever wants to read the model in it.
            link.LastReply = answer;
            m_line.timers.Timer3.stop();
            return;
        }
    }
    host.report({Event::NoCommunications, "Initialization was unsuccessful, No communications!"});
}

void Cycler::takeIdentification() {
    auto& link = m_line.link;
    auto& host = m_line.host;
    const std::string reply = link.LastReply;
    host.report({Event::CyclerInformation, kCyclerInformation + reply});
    const int result = m_line.svc.serial.ComPuts(m_line.settings.Port, "TESTMODE 6381;\r\n");
    m_line.svc.loop.sleep(kWriteWaitMs);
    if (result == -1) {
        host.report({Event::TestModeNotSet, "TM could not be set.."});
        return;
    }
    link.BootMode = false;
    link.Identification = reply;
    m_line.timers.Timer3.stop();
}

void Cycler::CyclerStatus() {
    auto& link = m_line.link;
    link.LastReply.clear();
    InitCommCycler();
    m_connection.Command11_Click();
    m_connection.Command1_Click();
    SplitIdentification(link.Identification, ',');
    if (link.BootMode) return;
    const ModelInfo* connected = classifyIdentification(link.Identification).model;
    if (!connected) return;
    // The service screen stays open behind the start screen.
    switch (connected->model) {
        case Model::Helion:
            if (!m_line.host.helionChosen()) {
                m_line.host.report(
                    {Event::WrongModel,
                     "You can not update a AXR-628!  You must have a AXR-605 connected.",
                     platform::Buttons::OK, platform::Icon::Information});
                m_line.host.showStartScreen();
            }
            break;
        case Model::Quorva:
            if (!m_line.host.quorvaChosen()) {
                m_line.host.report(
                    {Event::WrongModel,
                     "You can not update a AXR-605!  You must have a AXR-628 connected.",
                     platform::Buttons::OK, platform::Icon::Information});
                m_line.host.showStartScreen();
            }
            break;
        case Model::Bivex:
            break;
    }
}

void Cycler::SplitIdentification(const std::string& text, char delimiter) {
    auto& fields = m_line.link.IdentificationFields;
    std::string field;
    size_t number = 0;
    // The last character (the reply's line end) is never examined, and the
    // field after the last delimiter is not stored.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') continue;
        if (c == delimiter) {
            // A fifth field and beyond have nowhere to go; the supported
            // cyclers never send them.
            if (number < fields.size()) fields[number] = field;
            ++number;
            field.clear();
        } else {
            field.push_back(c);
        }
    }
}

void Cycler::ResetCycler() {
    auto& link = m_line.link;
    auto& host = m_line.host;
    link.CharsSent = 0;
    try {
        std::string command;
        const std::string& serialNumber = link.IdentificationFields[2];
        if (!serialNumber.empty()) {
            command = "Reset " + serialNumber;
        } else {
            host.report({Event::SerialNumberNeeded, "Serial number not available, Please enter!",
                         platform::Buttons::OK, platform::Icon::Information,
                         "Need Cycler Serial Number.."});
            platform::InputRequest ask;
            ask.prompt =
                "Please enter cycler serial number.  It is located on the backside of the cycler.";
            ask.title = "Cycler Serial Number..";
            const auto typed = host.askText({Event::SerialNumberNeeded, ask});
            if (typed && !typed->empty()) command = "RESET " + *typed;
        }
        // No reply is awaited: the cycler restarts.
        writeWithRetries(command + link.LineTerminator);
    } catch (const std::exception&) {
        host.report({Event::SerialNumberError,
                     "There has been an error obtaining the cycler's serial number."});
    }
}

}  // namespace nvx::link
