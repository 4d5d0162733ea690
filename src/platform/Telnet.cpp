/*
 * Decodes a telnet byte stream one byte at a time and builds the bytes to send back. feed() keeps
 * its state between calls, so a command may be split across reads at any point; plain bytes go to
 * the data, option verbs to option(), and a finished subnegotiation to subnegotiation(), which
 * files line states and answers for later pickup. The caller has to send what start() returns and
 * what feed() puts in the reply. The static functions build outgoing data and commands without
 * touching that state.
 */
#include "platform/Telnet.h"

namespace nvx::platform::telnet {

namespace {

std::string iac(uint8_t verb, uint8_t opt) {
    return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(opt)};
}

}  // namespace

std::string TelnetCodec::start(bool comPort) {
    std::string out;
    for (uint8_t opt : {kBinary, kSuppressGoAhead}) {
        out += iac(kWill, opt) + iac(kDo, opt);
        // Marked as asked so that option() takes the server's DO or WILL as the answer to this
        // offer and sends nothing back.
        m_localAsked.set(opt);
        m_remoteAsked.set(opt);
    }
    if (comPort) {
        // Offered one way only: option() accepts this option for our side and refuses it when the
        // server offers it.
        out += iac(kWill, kComPort);
        m_localAsked.set(kComPort);
    }
    return out;
}

void TelnetCodec::feed(const char* bytes, size_t n, std::string& data, std::string& reply) {
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        switch (m_state) {
            // Final: nothing leaves this state, so the rest of this buffer and all later ones are
            // ignored.
            case State::Failed:
                return;
            case State::Data:
                if (b == kIac)
                    m_state = State::Iac;
                else
                    data += static_cast<char>(b);
                break;
            case State::Iac:
                if (b == kIac) {  // a doubled IAC is the data byte 255
                    data += static_cast<char>(b);
                    m_state = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    m_verb = b;
                    m_state = State::Option;
                } else if (b == kSb) {
                    m_sub.clear();
                    m_state = State::Sub;
                } else {  // NOP, go-ahead, a stray SE...: nothing for a serial line
                    m_state = State::Data;
                }
                break;
            case State::Option:
                option(m_verb, b, reply);
                m_state = State::Data;
                break;
            case State::Sub:
                if (b == kIac)
                    m_state = State::SubIac;
                else if (!addToSubnegotiation(b))
                    return;
                break;
            case State::SubIac:
                if (b == kSe) {
                    subnegotiation();
                    m_state = State::Data;
                } else if (b == kIac) {
                    if (!addToSubnegotiation(b)) return;
                    m_state = State::Sub;
                } else {
                    // A subnegotiation cut short by another command: drop
                    // it and take the command.
                    m_sub.clear();
                    m_state = State::Iac;
                    // Hands the same byte to the Iac case on the next round. At i = 0 the unsigned
                    // index wraps and the loop's increment brings it back to 0.
                    --i;
                }
                break;
        }
    }
}

bool TelnetCodec::addToSubnegotiation(uint8_t b) {
    // Byte 1024 is still stored and byte 1025 ends the session. Data already decoded in this call
    // stays with the caller.
    if (m_sub.size() >= kMaxSubnegotiation) {
        m_failure = "the server sent an option subnegotiation longer than " +
                    std::to_string(kMaxSubnegotiation) + " bytes";
        m_state = State::Failed;
        return false;
    }
    m_sub += static_cast<char>(b);
    return true;
}

// Each side offers (WILL) what it will do and asks (DO) what it wants the
// other to do. An answer to our own offer is not answered again; an offer
// of the other side is answered once, so two sides cannot loop.
void TelnetCodec::option(uint8_t verb, uint8_t opt, std::string& reply) {
    switch (verb) {
        case kWill:  // they will
            if (supported(opt) && opt != kComPort) {
                // Answers only a change that the server began: after start() has asked for binary
                // mode, WILL BINARY just sets the bit, and a repeated WILL finds it set and gets
                // no reply.
                if (!m_remoteOn[opt] && !m_remoteAsked[opt]) reply += iac(kDo, opt);
                m_remoteOn.set(opt);
            } else if (!m_refusedRemote[opt]) {
                reply += iac(kDont, opt);
                m_refusedRemote.set(opt);
            }
            m_remoteAsked.reset(opt);
            break;
        case kWont:
            if (m_remoteOn[opt] && !m_remoteAsked[opt]) reply += iac(kDont, opt);
            m_remoteOn.reset(opt);
            m_remoteAsked.reset(opt);
            break;
        case kDo:  // they want us to
            if (supported(opt)) {
                if (!m_localOn[opt] && !m_localAsked[opt]) reply += iac(kWill, opt);
                m_localOn.set(opt);
                // A later DO withdraws an earlier refusal, so accepted and refused are not both
                // true.
                if (opt == kComPort) m_comPortRefused = false;
            } else if (!m_refusedLocal[opt]) {
                reply += iac(kWont, opt);
                m_refusedLocal.set(opt);
            }
            m_localAsked.reset(opt);
            break;
        case kDont:
            if (m_localOn[opt] && !m_localAsked[opt]) reply += iac(kWont, opt);
            if (opt == kComPort) m_comPortRefused = true;
            m_localOn.reset(opt);
            m_localAsked.reset(opt);
            break;
        default:
            break;
    }
}

void TelnetCodec::subnegotiation() {
    if (m_sub.size() < 2 || static_cast<uint8_t>(m_sub[0]) != kComPort) return;
    const auto code = static_cast<uint8_t>(m_sub[1]);
    const std::string value = m_sub.substr(2);
    // Server codes are the client's plus 100: 101 answers command 1, and 106 carries a line state.
    // The test also keeps the subtraction below from wrapping.
    if (code <= comport::kServerOffset) return;  // a client's command, or a signature
    const auto command = static_cast<uint8_t>(code - comport::kServerOffset);
    if (command == comport::kNotifyLineState) {
        if (!value.empty()) m_lineState = static_cast<uint8_t>(value[0]);
    } else if (command == comport::kNotifyModemState) {
        if (!value.empty()) m_modemState = static_cast<uint8_t>(value[0]);
    } else if (m_answers.size() < 64) {  // kept until asked for; a flood is not
        m_answers.push_back({command, value});
    }
}

std::vector<ComPortAnswer> TelnetCodec::takeAnswers() {
    // The swap leaves the member empty, so each answer is handed out once and the 64 places are
    // free again.
    std::vector<ComPortAnswer> out;
    out.swap(m_answers);
    return out;
}

std::string TelnetCodec::escape(const char* bytes, size_t n) {
    std::string out;
    out.reserve(n + n / 64 + 1);
    for (size_t i = 0; i < n; ++i) {
        out += bytes[i];
        if (static_cast<uint8_t>(bytes[i]) == kIac) out += bytes[i];
    }
    return out;
}

// Only the value is escaped; the framing IACs must stay single or the receiver would read them as
// data. Data size 8 becomes 255 250 44 2 8 255 240.
std::string TelnetCodec::comPortCommand(uint8_t command, const std::string& value) {
    return std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                       static_cast<char>(command)} +
           escape(value) + std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

std::string TelnetCodec::speedValue(int bps) {
    // Four bytes, most significant first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    const auto v = static_cast<uint32_t>(bps);
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

uint8_t TelnetCodec::flowValue(int flowCode) {
    // Code 0 gives 3, code 1 gives 2, and every other code gives 1, no flow control.
    return flowCode == 0   ? comport::kFlowHardware
           : flowCode == 1 ? comport::kFlowXonXoff
                           : comport::kFlowNone;
}

// The library's parity (1 none .. 5 space) and stop-bit codes (1, 2, 3 for
// one and a half) are the option's own values.
std::string TelnetCodec::lineCommands(const LineSettings& line) {
    using namespace comport;
    return comPortCommand(kSetBaudRate, speedValue(line.speed)) +
           comPortCommand(kSetDataSize, static_cast<uint8_t>(line.dataBits)) +
           comPortCommand(kSetParity, static_cast<uint8_t>(line.parity)) +
           comPortCommand(kSetStopSize, static_cast<uint8_t>(line.stopBits)) +
           comPortCommand(kSetControl, flowValue(line.flow));
}

}  // namespace nvx::platform::telnet
