// What the upgrade engine tells and asks the program above it.
//
// Each message carries the event it stands for, and the exact text, buttons,
// icon and title nvx shows for it. The host decides by the event: nvx shows
// every one as a message box (DialogHost), the updater writes them to its log
// and answers its questions itself.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/Dialogs.h"

namespace nvx::link {

enum class Event {
    // The connection.
    PortOpenFailed,   // "Failure to Initialize Serial Port! ..." (with the system's cause)
    PortClosed,       // the user closed the port
    NullModemInTapi,  // a null-modem connection chosen in TAPI mode
    DialFailed,       // the modem or the telephony layer refused, or the call did not connect
    NoCallAnswered,   // waiting for a call ended without one
    NoModemAnswers,   // nothing (or something else) answered the modem set-up
    // The command channel.
    NoResponse,         // the cycler stopped answering; the run is cancelled
    PacketError,        // the cycler reported a packet error; the run is cancelled
    ZmodemUnavailable,  // the cycler began a ZMODEM send this build cannot receive
    // The cycler.
    CannotCommunicate,   // a command could not be written after every retry
    CyclerInformation,   // the cycler's identification (or its boot loader's)
    TestModeNotSet,      // the test mode command could not be written
    NotIdentified,       // no identification: the boot loader is asked next
    NoCommunications,    // neither the firmware nor the boot loader answered
    WrongModel,          // the cycler is not the model chosen
    SerialNumberNeeded,  // a cycler in its boot loader: the serial number is asked for
    SerialNumberError,   // the reset with the serial number failed
    // The flash.
    ImageUnreadable,      // an image file could not be read
    SectionNotConfirmed,  // the cycler did not confirm an image's section
    ReadyToFlash,         // the sequencer starts the flash
    RunStopped,           // the sequencer's summary of a failed run
    RunCompleted,         // the sequencer's run ended well
    RestoreAfterFlash,    // question: restore the protocols after the flash?
    // The protocols.
    ProtocolFileError,  // a protocol file or folder could not be written or read
    ProtocolsNotSent,   // a save or restore command could not be written
    BadReply,           // the cycler's answers could not be read alike
    ProtocolsSaved,     // the save finished
    NothingSaved,       // a restore with no saved protocols
    RestoreFailed,      // a restore command failed
    ProtocolsRestored,  // the restore finished
};

// Something the engine tells; shown as a box (with an OK button) in nvx.
struct Notice {
    Notice(Event e, std::string text, platform::Buttons buttons = platform::Buttons::OK,
           platform::Icon icon = platform::Icon::None, std::string title = {})
        : event(e), box{std::move(text), buttons, icon, std::move(title)} {}
    Event event;
    platform::MessageBoxRequest box;
};

// A question answered with one of the box's buttons.
struct Question : Notice {
    using Notice::Notice;
};

// A question answered with typed text.
struct Prompt {
    Event event;
    platform::InputRequest box;
};

}  // namespace nvx::link
