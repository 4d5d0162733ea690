// Modem and telephony connection modes (answering and dialling).
//
// This build has no modem or telephony support: each mode tells the user so
// plainly and opens nothing.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::dialup {

class Dialup {
public:
    explicit Dialup(app::System& sys) : m_sys(sys) {}
    void TapiAutoAnswer();
    void TapiDial();
    void ModemAutoAnswer();
    void ModemDial();
    // The telephony service: end any call on the device, shut down, start again.
    void restartTelephony();
    void closeTelephony();

private:
    void notAvailable(const char* mode);
    app::System& m_sys;
};

}  // namespace nvx::dialup
