// The communications settings of one run, one field per CCOMM.INI key.
#pragma once

#include <cstdint>
#include <string>

namespace nvx::link {

struct CommSettings {
    // The port every library call names: the user's COM port (1 to 9), or
    // while a telephony connection is in use the port (91 to 99) or failure
    // code its call returned.
    int32_t Port = 2;
    // The user's own COM port, as CCOMM.INI holds it: kept while Port
    // follows a telephony connection, and taken back by the cable and modem
    // modes.
    int32_t CablePort = 2;
    int32_t Speed = 9600;
    std::string NULLMODEM = "YES";
    int32_t Parity = 1;  // 1 none, 2 odd, 3 even, 4 mark, 5 space
    int32_t DataBits = 8;
    int32_t StopBits = 1;     // 1 one, 2 two, 3 one and a half
    int32_t FlowControl = 2;  // 0 hardware, 1 software, 2 none
    bool Yield = true;
    std::string M_Initialization;
    bool M_DIALSTRING = true;  // tone dialling
    bool Debug = false;
    bool ConnectOnStart = false;
    bool SaveOnExit = true;
    bool ScreenEcho = true;
    bool AutoAnswer = true;
    bool K_Image = true;
    int32_t K_Quote8Bit = 0;  // 0 never, 1 parity, 2 always
    bool K_Compression = false;
    int32_t K_PacketLength = 94;
    int32_t K_Windows = 0;
    int32_t K_Checksum = 0;
    std::string M_MODEM = "HAYES";
    std::string M_MODEM_INIT = "AT&F&C1&D2|";
    std::string M_MODEM_RESET = "ATZ|";
    std::string M_MODEM_HANGUP = "~+++~~~ATH0|";
    int16_t M_MODEM_COMPRESSION = 1;
    int16_t M_MODEM_ERROR_CONTROL = 1;
    int16_t SEND_CRLF_WITH_CR = 1;
    bool SECURITY_STATE = false;
    std::string SECURITY_CODE = "ZEPHYRUS";
    int16_t TAPI_CONNECTION_MODE = 1;  // 1 NULL_MODEM, 2 AUTO_ANSWER, 3 DIAL
    int16_t TAPI_SELECT = 0;
    std::string TAPI_PHONE = "123-4567";
    std::string TAPI_MODEM = "NONE";
    int32_t ZMODEM_SIZE = 1024;
    bool ZMODEM_RECEIVE_DETECT = false;
    bool ZMODEM_CRASH = true;
    int32_t CRSTL_BLOCK_SIZE = 1024;
    int32_t CRSTL_WINDOW = 1;
    int32_t PROTOCOL_TIMEOUT = 1;
    std::string PROTOCOL_DIRECTORY = "C:\\";
    std::string PROTOCOL_DRIVE = "C:\\";
};

}  // namespace nvx::link
