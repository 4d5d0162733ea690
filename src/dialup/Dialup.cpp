#include "dialup/Dialup.h"

#include "flash/UpgradeEngine.h"

namespace nvx::dialup {

void Dialup::notAvailable(const char* mode) {
    m_up.svc.dialogs.message(
        std::string("The connection mode ") + mode +
            " is not available in this version of the program, so no connection was "
            "made. Choose a direct cable (NULL_MODEM) in the Settings menu.",
        ui::Buttons::OK, ui::Icon::Exclamation);
}

void Dialup::TapiAutoAnswer() { notAvailable("telephony AUTO_ANSWER"); }
void Dialup::TapiDial() { notAvailable("telephony DIAL"); }
void Dialup::ModemAutoAnswer() { notAvailable("modem AUTO_ANSWER"); }
void Dialup::ModemDial() { notAvailable("modem DIAL"); }

// Without a telephony service there is nothing to end or start again.
void Dialup::restartTelephony() {}
void Dialup::closeTelephony() {}

}  // namespace nvx::dialup
