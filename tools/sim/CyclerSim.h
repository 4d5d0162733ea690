// The simulated cycler: what a Helion, Quorva or Bivex does with the lines
// the program writes to it, and what it writes back.
//
// The model is plain C++ with no clock and no I/O of its own. The owner
// pushes received bytes in with receive(), takes the cycler's output from
// the output sink, and lends it a clock: nowMs() and a scheduler that runs a
// function after a delay. In-process tests attach it to an in-memory port on
// the virtual clock (see MemoryAttach.h); nvx-cycler-sim serves it on a
// pseudo-terminal in real time.
//
// Reply classes the program relies on: a line beginning with "C" means "the
// section's termination record has arrived" and is sent for nothing else; a
// line beginning with "E" is an error and cancels an upgrade. Other replies
// are written as a cycler prints them, capitals included ("writing EXEC...",
// "NORVANE,..."): only the first character of a whole line says what it is.
// docs/SIMULATOR.md lists every reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SRecord.h"

namespace nvx::sim {

enum class Model { Helion, Quorva, Bivex };
const char* toString(Model m);
std::optional<Model> modelFromName(std::string_view name);
// The model code of our own identification form, e.g. "AXR-605/M0": the
// product code, "/M" and the model digit.
const char* modelCode(Model m);
// The serial number a cycler of this model has unless told otherwise.
const char* defaultSerial(Model m);
// The third comma-separated field of an identification, blanks trimmed
// (empty when it has fewer fields): the serial number.
std::string serialOf(std::string_view identification);

// One image of a model's firmware: its file, the flash section it goes to
// and the section's offset in the section command.
struct ImageSpec {
    std::string file;     // e.g. "AXRJUMP.0"
    std::string section;  // e.g. "JUMP"
    int offset = 0;
};
// The model's images in the order the program sends them (empty for Bivex).
const std::vector<ImageSpec>& imageSequence(Model m);

struct Faults {
    bool silent = false;        // never answers anything
    int silentAfterRecord = 0;  // >0: goes silent after this many records
    int errorAtRecord = 0;      // >0: this record (1-based, all records) gets an "E" reply
    std::string muteCommand;    // a command keyword such as "PROGRAM?" ...
    int muteFrom = 0;           // ... whose muteFrom-th and later occurrences are ignored
    double garbleRate = 0.0;    // share of output bytes replaced by random bytes
    double dropRate = 0.0;      // share of output bytes dropped
    uint64_t seed = 1;          // for garbling and dropping (any value)
    int replyDelayMs = 0;       // every output goes out this much later
};

// How the cycler ends its replies, where the documents leave it open.
struct ReplyStyle {
    std::string lineEnd = "\r\n";  // "\r", "\n" or "\r\n"
    // A reply after which the cycler waits for the next command (the flash
    // acknowledgements, "writing ...", "Complete ...", errors, "?Unknown
    // command") goes out without a line end. Replies that are read as
    // whole lines (identification, lists, definitions) and progress lines
    // keep theirs.
    bool unendedLastReplies = false;
    bool blankLineAfter = false;  // every ended reply is followed by a blank line
};

struct SimOptions {
    Model model = Model::Helion;
    std::string serial{};  // empty: the model's default
    std::string firmwareVersion = "3.05";
    // The "*IDN?" reply as given (without its line end); the serial number
    // is then its third field, blanks trimmed. Empty: NORVANE,<model
    // code>,<serial>,<firmware>.
    std::string identification{};
    ReplyStyle replies{};
    bool bootMode = false;       // start in the boot loader
    bool receiveMode = true;     // Bivex only: start in its serial receive mode
    bool samplePrograms = true;  // start with a few stored programs
    int keepAliveMs = 2000;      // progress line at most this often while a section streams
    // The command line "ZSEND" sends this file by ZMODEM ("rz\r", then the
    // session) and then goes back to commands. Empty: "ZSEND" is unknown.
    std::string zmodemFile{};
    Faults faults{};
};

// The owner's clock: time now and a way to run something later.
struct SimClock {
    std::function<int64_t()> nowMs;
    std::function<void(int64_t delayMs, std::function<void()>)> schedule;
};

struct Program {
    std::string name;
    std::string definition;
    bool operator==(const Program&) const = default;
};

struct Folder {
    std::string name;
    std::vector<Program> programs;
    bool operator==(const Folder&) const = default;
};

struct Section {
    std::string name;  // e.g. "JUMP", "QJMP", "TJMP"
    int offset = 0;
    bool complete = false;  // its termination record has arrived
    int records = 0;        // data records taken
    std::string header;     // text of its S0 record
    FlashMemory memory;
};

struct ReceivedFile {
    std::string name;
    size_t size = 0;
    std::string sha256;
};

enum class Firmware { Factory, Partial, Complete };
const char* toString(Firmware f);

// Receives files while a Bivex is in receive mode (our Kermit engine goes
// here). It gets every byte the program writes; it writes its answers and
// reports each finished file through the context.
class ZmodemSender;

class FileReceiver {
public:
    virtual ~FileReceiver() = default;
    virtual void receive(std::string_view bytesFromProgram) = 0;
};
struct FileReceiverContext {
    SimClock clock;
    std::function<void(const std::string& bytes)> write;
    std::function<void(const std::string& name, const std::string& contents)> fileReceived;
};
using FileReceiverFactory = std::function<std::unique_ptr<FileReceiver>(FileReceiverContext)>;

class CyclerSim {
public:
    using Output = std::function<void(const std::string& bytes)>;

    CyclerSim(SimOptions options, SimClock clock);
    ~CyclerSim();
    CyclerSim(const CyclerSim&) = delete;
    CyclerSim& operator=(const CyclerSim&) = delete;

    void setOutput(Output out) { m_output = std::move(out); }
    // Called after every change worth keeping (erase, finished section,
    // BURN, received file), so a state file can be written at once.
    void setOnStateChanged(std::function<void()> fn) { m_onStateChanged = std::move(fn); }
    // Called with the contents of every file received in receive mode.
    void setOnFileReceived(
        std::function<void(const std::string& name, const std::string& contents)> fn) {
        m_onFileReceived = std::move(fn);
    }
    void setFileReceiver(const FileReceiverFactory& factory);
    // The line is good again: no more injected faults, and a cycler that
    // went silent answers again.
    // Switched off and on: a cycler whose flash was erased and not fully
    // written starts in its boot loader.
    void powerCycle();
    void clearFaults() {
        m_opt.faults = Faults{};
        m_wentSilent = false;
    }
    bool hasFileReceiver() const { return m_receiver != nullptr; }
    // A ZMODEM send started by "ZSEND" runs: every byte goes to it.
    bool zmodemSending() const;
    // ZMODEM sends that ended, and how the last one ended.
    int zmodemSends() const;
    bool lastZmodemSendComplete() const;

    // Bytes the program wrote.
    void receive(std::string_view bytes);

    // What the cycler holds.
    Model model() const { return m_opt.model; }
    const std::string& serial() const { return m_serial; }
    std::string identification() const;  // the "*IDN?" reply without its line end
    // The firmware version it reports: the one its complete flash names, else
    // the one it was started with.
    std::string runningVersion() const;
    bool bootMode() const { return m_bootMode; }
    bool testMode() const { return m_testMode; }
    bool receiveMode() const { return m_receiveMode; }
    bool silent() const { return m_opt.faults.silent || m_wentSilent; }
    Firmware firmware() const { return m_firmware; }
    const std::vector<Section>& sections() const { return m_sections; }
    const Section* section(std::string_view name) const;
    const std::vector<Folder>& folders() const { return m_folders; }
    void setFolders(std::vector<Folder> folders) { m_folders = std::move(folders); }
    const std::vector<ReceivedFile>& receivedFiles() const { return m_received; }
    // Every line taken in, in order (records included).
    const std::vector<std::string>& lines() const { return m_lines; }
    int recordsTaken() const { return m_recordCount; }
    int errorReplies() const { return m_errorReplies; }

    // The state file (format in docs/SIMULATOR.md).
    std::string dumpState() const;
    bool loadState(std::string_view text, std::string* error = nullptr);

    static std::vector<Folder> samplePrograms();

private:
    void takeLine(std::string line);
    void dispatch(const std::string& line);
    void onRecord(const std::string& line);
    void onFlashMask(const std::string& args);
    void onFlash(const std::string& args);
    void onNuke(const std::string& args);
    void onSectionCommand(const std::string& args);
    void onReset(const std::string& args);
    void onBurn(const std::string& args);
    void startZmodemSend();
    bool endZmodemSend();
    enum class End { Always, UnlessLast };
    void sendLine(const std::string& text, End end = End::Always);
    void sendError(int code, const std::string& text);
    void emit(std::string bytes);
    void changed();
    Section* findSection(std::string_view name);
    Folder* findFolder(std::string_view name);

    SimOptions m_opt;
    SimClock m_clock;
    Output m_output;
    std::function<void()> m_onStateChanged;
    std::function<void(const std::string&, const std::string&)> m_onFileReceived;
    std::unique_ptr<FileReceiver> m_receiver;
    std::unique_ptr<ZmodemSender> m_zsend;
    int m_zmodemSends = 0;
    bool m_lastZmodemComplete = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::string m_serial;
    bool m_bootMode = false;
    bool m_testMode = false;
    bool m_receiveMode = false;
    bool m_wentSilent = false;
    Firmware m_firmware = Firmware::Factory;

    // Flash session: mask, "flash 0", erase, then sections.
    bool m_maskSet = false;
    bool m_zeroSet = false;
    bool m_erased = false;
    int m_openSection = -1;  // index into m_sections while its records stream
    std::vector<Section> m_sections;

    // Restore: "PROGRAM" name, then its definition line, then "BURN".
    enum class RestoreStep { Idle, AwaitDefinition, AwaitBurn };
    RestoreStep m_restore = RestoreStep::Idle;
    std::string m_pendingName, m_pendingDefinition;
    std::vector<Folder> m_folders;

    std::vector<ReceivedFile> m_received;
    std::string m_lineBuf;
    bool m_lastWasCr = false;
    std::vector<std::string> m_lines;
    std::map<std::string, int> m_keywordCount;
    int m_recordCount = 0;
    int m_errorReplies = 0;
    int64_t m_lastOutputMs = 0;
    uint64_t m_rng = 1;
};

}  // namespace nvx::sim
