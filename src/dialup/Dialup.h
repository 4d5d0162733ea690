// Modem and telephony connection modes (answering and dialling).
//
// This build has no modem or telephony support: each mode tells the user so
// plainly and opens nothing.
#pragma once

namespace nvx::flash {
class UpgradeEngine;
}

namespace nvx::dialup {

class Dialup {
public:
    explicit Dialup(flash::UpgradeEngine& up) : m_up(up) {}
    void TapiAutoAnswer();
    void TapiDial();
    void ModemAutoAnswer();
    void ModemDial();
    // The telephony service: end any call on the device, shut down, start again.
    void restartTelephony();
    void closeTelephony();

private:
    void notAvailable(const char* mode);
    flash::UpgradeEngine& m_up;
};

}  // namespace nvx::dialup
