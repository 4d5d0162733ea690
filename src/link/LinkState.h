// The state shared by the cycler link, flashing, the sequencer, protocol
// backup and the service screen. One instance, owned by the System.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nvx::link {

struct LinkState {
    // Reply handling and counters.
    std::string LineTerminator;
    std::string LastReply;
    int16_t NoReplyTicks = 0;
    int16_t CollectTicks = 0;
    int32_t PacketErrors = 0;
    int32_t CharsSent = 0;
    int32_t FileCharsSent = 0;

    // Identification.
    std::string Identification;
    bool BootMode = false;
    std::array<std::string, 4> IdentificationFields{};

    // Upgrade progress.
    bool Busy = false;
    bool Streaming = false;
    int16_t SequenceStep = 0;
    int16_t ImageIndex = 0;
    int16_t FlashInitState = 1;
    bool ProtocolsSaved = false;
    // The cycler answered "C..." (section complete) since the current
    // section's flash command went out.
    bool SectionConfirmed = false;

    // Flash command set.
    std::string FlashMaskCommand;
    std::string FlashZeroCommand;
    std::string EraseCommand;
    std::array<std::string, 19> ImageCommands{};  // entries 1..18

    // Current image.
    std::string ImageFolder;
    std::string CurrentImage;
    std::string FlashCommand;
    static constexpr int kImageRecordCount = 2001;
    std::array<std::string, kImageRecordCount> ImageRecords{};
    std::optional<int32_t> RecordCounter;
};

}  // namespace nvx::link
