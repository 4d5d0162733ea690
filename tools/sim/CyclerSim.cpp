// The simulated cycler's command handling, flash and stored programs.
#include "sim/CyclerSim.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "flash/GuardPair.h"
#include "platform/Sha256.h"
#include "sim/ZmodemSender.h"

namespace nvx::sim {
namespace {

// Plays the device end of a serial line: receive gathers bytes into lines, dispatch picks a
// handler by the first word, and replies go through sendLine or sendError to emit, which applies
// the simulated line faults. Flashing is a chain of mask, flash 0, erase, section command and
// records, kept in member flags, and a step is refused until the one before it is done. The table
// from imageSequence decides which sections are accepted, when the firmware counts as complete and
// which version is then reported. During a ZMODEM send or in receive mode, incoming bytes bypass
// the line handling.
constexpr int kTestModeCode = 6381;
constexpr int kFlashMask = 33277;
// Characters beyond this length are dropped until the line ends, so input without line ends cannot
// grow the buffer without limit.
constexpr size_t kMaxLine = 4096;

// Error codes of the "E" replies.
constexpr int kErrBadRecord = 1;
constexpr int kErrChecksum = 2;
// For a valid command sent at the wrong moment, such as an erase before flash 0; a malformed one
// gets kErrCommand instead.
constexpr int kErrOrder = 3;
constexpr int kErrGuard = 4;
constexpr int kErrCommand = 5;
constexpr int kErrSerial = 6;
constexpr int kErrTestCode = 7;
constexpr int kErrUnknownName = 8;
// Sent for the record that the errorAtRecord fault picks, so a test can tell it from a real record
// error.
constexpr int kErrInjected = 9;
constexpr int kErrNoFile = 10;

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast matters: std::toupper is undefined for negative values, which a plain char above
    // 0x7F can have.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    // Text of nothing but blanks ends with b equal to e and gives an empty string.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// "a,b,c" -> integers; nullopt when any part is not a plain decimal number.
std::optional<std::vector<long>> parseNumbers(std::string_view s) {
    std::vector<long> out;
    size_t pos = 0;
    for (;;) {
        // "0, 120" gives {0, 120}, as the parts are trimmed. "1,,2" and "1," each produce an empty
        // part and fail as a whole, as does empty input.
        size_t comma = s.find(',', pos);
        std::string part =
            trim(s.substr(pos, comma == std::string_view::npos ? s.npos : comma - pos));
        // Nine digits at most keeps the value below 2147483647, so std::stol cannot overflow even
        // where long has 32 bits.
        if (part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        out.push_back(std::stol(part));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}

// Strips the ";" that ends a flash command; nullopt when it is missing.
std::optional<std::string> withoutSemicolon(const std::string& args) {
    // Blanks after the semicolon are allowed. Blanks before it stay in the result, and
    // parseNumbers trims them later.
    std::string a = trim(args);
    if (a.empty() || a.back() != ';') return std::nullopt;
    a.pop_back();
    return a;
}

// `"A","B"` -> {A, B}; `"A",rest` stops at the first unquoted part and puts
// it in `rest`. nullopt when a quote is not closed or nothing is quoted.
std::optional<std::vector<std::string>> parseQuoted(std::string_view s,
                                                    std::string* rest = nullptr) {
    std::vector<std::string> names;
    size_t pos = 0;
    // For `"MAIN",1,2,120` the first round takes MAIN and steps over the comma; the second meets
    // an unquoted character and stops, leaving pos at the "1" so that rest becomes "1,2,120".
    for (;;) {
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (pos >= s.size() || s[pos] != '"') break;
        const size_t close = s.find('"', pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        names.emplace_back(s.substr(pos + 1, close - pos - 1));
        pos = close + 1;
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (pos < s.size() && s[pos] == ',') {
            ++pos;
            continue;
        }
        break;
    }
    if (names.empty()) return std::nullopt;
    // A caller that passes no rest expects names alone, so text left over after them makes the
    // whole argument invalid.
    if (rest)
        *rest = std::string(s.substr(std::min(pos, s.size())));
    else if (!trim(s.substr(std::min(pos, s.size()))).empty())
        return std::nullopt;
    return names;
}

// The count comes first: two folders give 2,"MAIN","USER1", and an empty list gives a plain 0.
std::string listReply(const std::vector<std::string>& names) {
    std::string out = std::to_string(names.size());
    for (const auto& n : names) out += ",\"" + n + "\"";
    return out;
}

// The model code in the identification: its digit is the 18th character.
const char* modelField(Model m) {
    // "NORVANE," takes 8 characters and the digit is the 10th of the code, which makes it the 18th
    // of the identification. A code of another length would move it.
    switch (m) {
        case Model::Helion:
            return "AXR-605/M0";
        case Model::Quorva:
            return "AXR-628/M2";
        case Model::Bivex:
            return "AXR-621/M1";
    }
    return "";
}

}  // namespace

// Takes the third comma-separated field: "NORVANE,AXR-605/M0,H10042,3.10" gives H10042. With fewer
// than two commas the result is empty; without a third comma the field runs to the end.
std::string serialOf(std::string_view identification) {
    size_t start = 0;
    for (int field = 0; field < 2; ++field) {
        const size_t comma = identification.find(',', start);
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
    const size_t end = identification.find(',', start);
    return trim(identification.substr(start, end == std::string_view::npos ? end : end - start));
}

const char* modelCode(Model m) { return modelField(m); }

const char* defaultSerial(Model m) {
    switch (m) {
        case Model::Helion:
            return "H10042";
        case Model::Quorva:
            return "Q20317";
        case Model::Bivex:
            return "B30007";
    }
    return "";
}

namespace {

// Joins three tables by index, so their order must match: with prefix "QDR" and the section list
// starting at QJMP, the first entry is file QDRJUMP.0, section QJMP, offset 0. The array size in
// the parameter is not enforced, so a caller must pass nine names.
std::vector<ImageSpec> buildSequence(const char* filePrefix, const char* const sections[9]) {
    static const char* const parts[9] = {"JUMP", "CTRL", "EXEC", "EDIT", "COMM",
                                         "FILE", "ERRS", "PORT", "MAIN"};
    static const int offsets[9] = {0, 16, 24, 32, 40, 48, 56, 64, 120};
    std::vector<ImageSpec> out;
    for (int i = 0; i < 9; ++i)
        out.push_back({std::string(filePrefix) + parts[i] + ".0", sections[i], offsets[i]});
    return out;
}

}  // namespace

const char* toString(Model m) {
    switch (m) {
        case Model::Helion:
            return "helion";
        case Model::Quorva:
            return "quorva";
        case Model::Bivex:
            return "bivex";
    }
    return "?";
}

// Case is ignored, so "Helion" is found as well; an unknown name gives nullopt rather than a
// default model.
std::optional<Model> modelFromName(std::string_view name) {
    const std::string n = lower(name);
    if (n == "helion") return Model::Helion;
    if (n == "quorva") return Model::Quorva;
    if (n == "bivex") return Model::Bivex;
    return std::nullopt;
}

const char* toString(Firmware f) {
    switch (f) {
        case Firmware::Factory:
            return "factory";
        case Firmware::Partial:
            return "partial";
        case Firmware::Complete:
            return "complete";
    }
    return "?";
}

// Gives nine images for Helion and eighteen for Quorva, whose Q and T sets repeat the same offsets
// under different section names. Bivex gets an empty list. The lists are static, so the returned
// reference and pointers to entries stay valid between calls.
const std::vector<ImageSpec>& imageSequence(Model m) {
    static const char* const helion[9] = {"JUMP", "CTRL", "EXEC", "EDIT", "COMM",
                                          "FILE", "ERRS", "PORT", "MAIN"};
    static const char* const quorvaQ[9] = {"QJMP", "QCTL", "QEXC", "QEDT", "QCMM",
                                           "QFIL", "QERR", "QPRT", "QMAI"};
    static const char* const quorvaT[9] = {"TJMP", "TCTL", "TEXC", "TEDT", "TCMM",
                                           "TFIL", "TERR", "TPRT", "TMAI"};
    static const std::vector<ImageSpec> helionSeq = buildSequence("AXR", helion);
    static const std::vector<ImageSpec> quorvaSeq = [] {
        auto q = buildSequence("QDR", quorvaQ);
        auto t = buildSequence("QRV", quorvaT);
        q.insert(q.end(), t.begin(), t.end());
        return q;
    }();
    static const std::vector<ImageSpec> none;
    switch (m) {
        case Model::Helion:
            return helionSeq;
        case Model::Quorva:
            return quorvaSeq;
        case Model::Bivex:
            return none;
    }
    return none;
}

// The folder without programs is there on purpose as a case for the listing commands: PROGRAMS?
// "EMPTY" answers 0.
std::vector<Folder> CyclerSim::samplePrograms() {
    return {
        {"MAIN",
         {{"PCR1", "STEP 95.0,0:30;STEP 58.0,0:30;STEP 72.0,0:45;GOTO 1,34;HOLD 4.0;"},
          {"PCR2", "STEP 94.0,2:00;STEP 55.0,0:20;STEP 68.0,1:00;GOTO 1,29;HOLD 10.0;"}}},
        {"USER1", {{"LONGRUN", "STEP 98.0,0:10;STEP 60.0,4:00;GOTO 1,44;HOLD 4.0;"}}},
        {"EMPTY", {}},
    };
}

CyclerSim::CyclerSim(SimOptions options, SimClock clock)
    : m_opt(std::move(options)), m_clock(std::move(clock)) {
    m_serial = m_opt.serial.empty() ? defaultSerial(m_opt.model) : m_opt.serial;
    // A full identification overrides the serial option, so RESET compares with the same serial
    // number that *IDN? reports.
    if (!m_opt.identification.empty()) m_serial = serialOf(m_opt.identification);
    // The two special start modes exclude each other by model: the boot loader is for Helion and
    // Quorva, receive mode for Bivex.
    m_bootMode = m_opt.bootMode && m_opt.model != Model::Bivex;
    m_receiveMode = m_opt.model == Model::Bivex && m_opt.receiveMode;
    if (m_opt.samplePrograms && m_opt.model != Model::Bivex) m_folders = samplePrograms();
    // Seeds that differ in one bit (1, 2, 3...) start far apart: the seed
    // is mixed first (splitmix64), and a zero state is never used.
    uint64_t z = m_opt.faults.seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The xorshift steps in emit turn a zero state into zero again, so the generator would be
    // stuck there.
    m_rng = z ? z : 1;
}

// Callbacks handed to the clock, the file receiver and the ZMODEM sender can outlive this object.
// They hold a weak pointer to this flag and test it before using `this`; clearing it here also
// stops those that run while members are being destroyed.
CyclerSim::~CyclerSim() { *m_alive = false; }

// Gives the factory a context with the clock and two callbacks, and keeps the receiver it returns.
// An empty factory removes the receiver, after which receive mode discards what arrives.
void CyclerSim::setFileReceiver(const FileReceiverFactory& factory) {
    FileReceiverContext ctx;
    ctx.clock = m_clock;
    std::weak_ptr<bool> alive = m_alive;
    ctx.write = [this, alive](const std::string& bytes) {
        if (auto a = alive.lock(); a && *a) emit(bytes);
    };
    // Keeps the name, size and SHA-256 digest, not the contents; those go to m_onFileReceived. The
    // entry is stored before the callbacks run, so they already see it.
    ctx.fileReceived = [this, alive](const std::string& name, const std::string& contents) {
        auto a = alive.lock();
        if (!a || !*a) return;
        platform::Sha256 digest;
        digest.update(contents);
        m_received.push_back({name, contents.size(), digest.hexDigest()});
        if (m_onFileReceived) m_onFileReceived(name, contents);
        changed();
    };
    m_receiver = factory ? factory(std::move(ctx)) : nullptr;
}

// A configured identification is returned as it stands, so its version part does not follow a
// flash. Otherwise the text is built from the model code, the serial number and runningVersion.
std::string CyclerSim::identification() const {
    if (!m_opt.identification.empty()) return m_opt.identification;
    return std::string("NORVANE,") + modelField(m_opt.model) + "," + m_serial + "," +
           runningVersion();
}

// After a complete flash the cycler runs what it was given: the version that
// every image names after its file name in its header ("AXRMAIN.0 3.10").
// Images that name none, or different ones, leave the version it had.
std::string CyclerSim::runningVersion() const {
    if (m_firmware != Firmware::Complete) return m_opt.firmwareVersion;
    std::string version;
    for (const auto& entry : imageSequence(m_opt.model)) {
        const Section* s = section(entry.section);
        // The last space counts: "AXRMAIN.0 3.10" yields "3.10". A missing section is treated like
        // a header without a space.
        const size_t space = s ? s->header.rfind(' ') : std::string::npos;
        if (space == std::string::npos) return m_opt.firmwareVersion;
        const std::string named = s->header.substr(space + 1);
        if (named.empty() || (!version.empty() && named != version)) return m_opt.firmwareVersion;
        version = named;
    }
    return version.empty() ? m_opt.firmwareVersion : version;
}

const Section* CyclerSim::section(std::string_view name) const {
    for (const auto& s : m_sections)
        if (s.name == name) return &s;
    return nullptr;
}

// The pointer goes into m_sections and is good only until that vector grows or is cleared.
// m_openSection is therefore an index.
Section* CyclerSim::findSection(std::string_view name) {
    for (auto& s : m_sections)
        if (s.name == name) return &s;
    return nullptr;
}

// Folder names must match in case, unlike command words, which dispatch turns to upper case.
Folder* CyclerSim::findFolder(std::string_view name) {
    for (auto& f : m_folders)
        if (f.name == name) return &f;
    return nullptr;
}

void CyclerSim::changed() {
    if (m_onStateChanged) m_onStateChanged();
}

bool CyclerSim::zmodemSending() const { return m_zsend && !m_zsend->done(); }

// A finished sender stays in m_zsend until the next bytes arrive, so it is counted here already.
// With 2 counted sends and a finished third this gives 3, and still 3 after endZmodemSend has
// moved it into the counter.
int CyclerSim::zmodemSends() const { return m_zmodemSends + (m_zsend && m_zsend->done() ? 1 : 0); }

// Asks the finished sender while it still exists, and otherwise uses the result that endZmodemSend
// saved.
bool CyclerSim::lastZmodemSendComplete() const {
    if (m_zsend && m_zsend->done())
        return m_zsend->engine().outcome() == platform::transfer::Outcome::Success;
    return m_lastZmodemComplete;
}

// Whether the ZMODEM send is over; if so, back to commands.
bool CyclerSim::endZmodemSend() {
    if (!m_zsend || !m_zsend->done()) return false;
    ++m_zmodemSends;
    // The outcome has to be copied before the reset below destroys the engine that holds it.
    m_lastZmodemComplete = m_zsend->engine().outcome() == platform::transfer::Outcome::Success;
    m_zsend.reset();
    return true;
}

void CyclerSim::startZmodemSend() {
    std::weak_ptr<bool> alive = m_alive;
    m_zsend = std::make_unique<ZmodemSender>(m_opt.zmodemFile, m_clock,
                                             [this, alive](const std::string& bytes) {
                                                 if (auto a = alive.lock(); a && *a) emit(bytes);
                                             });
    // Without a readable file the sender is dropped again, so the line stays in command mode and
    // the caller gets an error reply.
    if (!m_zsend->ok()) {
        m_zsend.reset();
        sendError(kErrNoFile, "cannot read the file to send");
        return;
    }
    m_lineBuf.clear();
    // Started last: m_zsend is already set, so an answer that comes in while start is running
    // reaches the sender through receive.
    m_zsend->start();
}

void CyclerSim::receive(std::string_view bytes) {
    if (m_zsend) {
        // A finished send is cleared away here, and the same bytes then go on as ordinary command
        // input.
        if (!endZmodemSend()) {
            m_zsend->receive(bytes);
            return;
        }
    }
    if (m_receiveMode) {
        if (m_receiver && !silent()) m_receiver->receive(bytes);
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // CR, LF and CR LF each end one line: after a CR the LF fits no branch and is skipped.
        // m_lastWasCr is a member, so this also works when CR and LF arrive in separate calls.
        if (c == '\r' || (c == '\n' && !m_lastWasCr)) {
            takeLine(std::move(m_lineBuf));
            // A moved-from string has no guaranteed contents, so it is emptied before the next
            // line is gathered.
            m_lineBuf.clear();
            // Any sender present at the top of receive has been removed or has taken the bytes, so
            // one found here was started by this line.
            if (m_zsend) {
                // The rest belongs to the transfer the line started.
                m_lastWasCr = false;
                if (i + 1 < bytes.size()) m_zsend->receive(bytes.substr(i + 1));
                return;
            }
        } else if (c == '\b' || c == 0x7F) {
            if (!m_lineBuf.empty()) m_lineBuf.pop_back();
        } else if (c != '\n' && m_lineBuf.size() < kMaxLine) {
            m_lineBuf += c;
        }
        m_lastWasCr = (c == '\r');
    }
}

void CyclerSim::takeLine(std::string line) {
    std::string text = trim(line);
    if (text.empty()) return;
    // Logged before the silence check, so m_lines also shows commands that got no answer. A silent
    // cycler does not act on them either.
    m_lines.push_back(text);
    if (silent()) return;
    dispatch(text);
}

void CyclerSim::dispatch(const std::string& line) {
    // A definition line follows its "PROGRAM" command, whatever it holds.
    if (m_restore == RestoreStep::AwaitDefinition) {
        // Stored without a reply and before the line is split into words, so even "RESET" would be
        // kept as a definition here.
        m_pendingDefinition = line;
        m_restore = RestoreStep::AwaitBurn;
        return;
    }

    // Without a space, substr takes the whole line as the keyword. The arguments keep their case,
    // which serial numbers and names depend on.
    const size_t space = line.find(' ');
    const std::string keyword = upper(line.substr(0, space));
    const std::string args = space == std::string::npos ? "" : line.substr(space + 1);

    if (!m_opt.faults.muteCommand.empty() && keyword == upper(m_opt.faults.muteCommand)) {
        // Counts from 1: with muteFrom 3 the first two uses work and the third and later ones are
        // dropped whole, action as well as reply.
        if (++m_keywordCount[keyword] >= m_opt.faults.muteFrom) return;
    }

    // A record has no fixed keyword, so it is known by an S followed by a digit.
    const bool isRecord = (line[0] == 'S' || line[0] == 's') && line.size() > 1 &&
                          std::isdigit(static_cast<unsigned char>(line[1]));
    // A Bivex cycler fails this test in the branches below and ends up at the unknown command
    // reply.
    const bool helionOrQuorva = m_opt.model != Model::Bivex;

    if (keyword == "*IDN?") {
        if (!m_bootMode) sendLine(identification());
    } else if (keyword == "FLASH?") {
        // The boot loader's greeting has no line end, as a prompt has none.
        if (m_bootMode) emit(std::string("Boot loader ready, ") + modelField(m_opt.model));
    } else if (keyword == "RESET") {
        onReset(args);
    } else if (m_bootMode &&
               !(isRecord || keyword == "FLASHMASK" || keyword == "FLASH" || keyword == "NUKE")) {
        // The boot loader knows only the flash commands, records and reset.
        return;
    } else if (keyword == "TESTMODE") {
        auto a = withoutSemicolon(args);
        auto n = a ? parseNumbers(*a) : std::nullopt;
        if (!n || n->size() != 1 || (*n)[0] != kTestModeCode) {
            sendError(kErrTestCode, "wrong test mode code");
            return;
        }
        m_testMode = true;
    } else if (helionOrQuorva && isRecord) {
        onRecord(line);
    } else if (helionOrQuorva && keyword == "FLASHMASK") {
        onFlashMask(args);
    } else if (helionOrQuorva && keyword == "FLASH") {
        // One keyword has two forms: a quoted name opens a section, a number is the flash 0 step.
        if (trim(args).rfind('"', 0) == 0)
            onSectionCommand(args);
        else
            onFlash(args);
    } else if (helionOrQuorva && keyword == "NUKE") {
        onNuke(args);
    } else if (helionOrQuorva && keyword == "FOLDERS?") {
        std::vector<std::string> names;
        for (const auto& f : m_folders) names.push_back(f.name);
        sendLine(listReply(names));
    } else if (helionOrQuorva && keyword == "PROGRAMS?") {
        // A bad argument or an unknown folder gives the same 0 as an empty folder, not an error.
        auto q = parseQuoted(args);
        std::vector<std::string> names;
        if (q && q->size() == 1)
            if (Folder* f = findFolder((*q)[0]))
                for (const auto& p : f->programs) names.push_back(p.name);
        sendLine(listReply(names));
    } else if (helionOrQuorva && keyword == "PROGRAM?") {
        // The command names no folder, so the folders are searched in order and the first program
        // of that name wins.
        auto q = parseQuoted(args);
        if (q && q->size() == 1)
            for (const auto& f : m_folders)
                for (const auto& p : f.programs)
                    if (p.name == (*q)[0]) {
                        sendLine(p.definition);
                        return;
                    }
        sendError(kErrUnknownName, "no such program");
    } else if (helionOrQuorva && keyword == "FOLDER") {
        auto q = parseQuoted(args);
        if (!q || q->size() != 1 || (*q)[0].empty()) {
            sendError(kErrCommand, "folder needs one quoted name");
            return;
        }
        // A folder that exists keeps its programs. Success sends no reply.
        if (!findFolder((*q)[0])) m_folders.push_back({(*q)[0], {}});
        changed();
    } else if (helionOrQuorva && keyword == "PROGRAM") {
        auto q = parseQuoted(args);
        if (!q || q->size() != 1 || (*q)[0].empty()) {
            sendError(kErrCommand, "program needs one quoted name");
            return;
        }
        // Replaces a program that was announced but not burned. The next line is taken as its
        // definition, and BURN must then repeat this name.
        m_pendingName = (*q)[0];
        m_pendingDefinition.clear();
        m_restore = RestoreStep::AwaitDefinition;
    } else if (helionOrQuorva && keyword == "BURN") {
        onBurn(args);
    } else if (keyword == "ZSEND" && !m_opt.zmodemFile.empty()) {
        startZmodemSend();
    } else {
        // Goes through sendLine, so it does not count in m_errorReplies.
        sendLine("?Unknown command", End::UnlessLast);
    }
}

void CyclerSim::onFlashMask(const std::string& args) {
    // Quorva needs the value twice, Helion once. onFlash follows the same rule: "0,0;" against
    // "0;".
    const size_t want = m_opt.model == Model::Quorva ? 2 : 1;
    auto a = withoutSemicolon(args);
    auto n = a ? parseNumbers(*a) : std::nullopt;
    if (!n || n->size() != want ||
        std::any_of(n->begin(), n->end(), [](long v) { return v != kFlashMask; })) {
        sendError(kErrCommand, "flash mask not for this model");
        return;
    }
    // A new mask starts a new flash session.
    m_maskSet = true;
    m_zeroSet = false;
    // A new erase is needed before sections are accepted again; sections already written stay in
    // m_sections.
    m_erased = false;
    m_openSection = -1;
    sendLine("Flash mask " + *a + " OK", End::UnlessLast);
}

void CyclerSim::onFlash(const std::string& args) {
    const size_t want = m_opt.model == Model::Quorva ? 2 : 1;
    auto a = withoutSemicolon(args);
    auto n = a ? parseNumbers(*a) : std::nullopt;
    if (!n || n->size() != want ||
        std::any_of(n->begin(), n->end(), [](long v) { return v != 0; })) {
        sendError(kErrCommand, "flash command not for this model");
        return;
    }
    if (!m_maskSet) {
        sendError(kErrOrder, "flash 0 before the flash mask");
        return;
    }
    m_zeroSet = true;
    sendLine("Flash " + *a + " OK", End::UnlessLast);
}

void CyclerSim::onNuke(const std::string& args) {
    auto a = withoutSemicolon(args);
    auto n = a ? parseNumbers(*a) : std::nullopt;
    if (!n || n->size() != 2) {
        sendError(kErrCommand, "erase needs two numbers");
        return;
    }
    // Tested before the order, so a wrong pair is reported as such even when flash 0 is missing
    // too.
    if ((*n)[0] != nvx::flash::kGuard1 || (*n)[1] != nvx::flash::kGuard2) {
        sendError(kErrGuard, "wrong guard pair, nothing erased");
        return;
    }
    if (!m_zeroSet) {
        sendError(kErrOrder, "erase before flash 0");
        return;
    }
    m_erased = true;
    // The index must go together with the list it points into, since the sections are cleared
    // next.
    m_openSection = -1;
    m_sections.clear();
    m_folders.clear();  // the stored programs live in flash too
    // From here until the last section is complete, a reset or power cycle ends in the boot
    // loader.
    m_firmware = Firmware::Partial;
    sendLine("Flash ERASED, all programs lost", End::UnlessLast);
    changed();
}

void CyclerSim::onSectionCommand(const std::string& args) {
    std::string rest;
    auto a = withoutSemicolon(args);
    // Split in two stages: the quoted section name first, then what is left as three numbers, the
    // guard pair and the offset.
    auto names = a ? parseQuoted(*a, &rest) : std::nullopt;
    auto n = names ? parseNumbers(rest) : std::nullopt;
    if (!names || names->size() != 1 || !n || n->size() != 3) {
        sendError(kErrCommand, "section command syntax");
        return;
    }
    if ((*n)[0] != nvx::flash::kGuard1 || (*n)[1] != nvx::flash::kGuard2) {
        sendError(kErrGuard, "wrong guard pair");
        return;
    }
    if (!m_erased) {
        sendError(kErrOrder, "section command before the erase");
        return;
    }
    const std::string& name = (*names)[0];
    const ImageSpec* entry = nullptr;
    for (const auto& s : imageSequence(m_opt.model))
        if (s.section == name) entry = &s;
    if (!entry || entry->offset != (*n)[2]) {
        sendError(kErrCommand,
                  entry ? "wrong offset for section" : "no such section on this model");
        return;
    }
    // A section is closed only by its termination record, so a sender cannot skip to the next one
    // halfway.
    if (m_openSection >= 0 && !m_sections[m_openSection].complete) {
        sendError(kErrOrder, "previous section not terminated");
        return;
    }
    // A section sent again reuses its entry, which is then overwritten with empty memory, no
    // header and zero records.
    Section* sec = findSection(name);
    if (!sec) {
        m_sections.push_back(Section{name, entry->offset, false, 0, "", {}});
        sec = &m_sections.back();
    }
    *sec = Section{name, entry->offset, false, 0, "", {}};
    // Worked out after the push_back, which may have moved the whole vector.
    m_openSection = static_cast<int>(sec - m_sections.data());
    sendLine("writing " + name + "...", End::UnlessLast);
}

void CyclerSim::onRecord(const std::string& line) {
    // Counts records across sections, refused ones included; the fault settings refer to this
    // number, not to the position within a section.
    ++m_recordCount;
    const Faults& f = m_opt.faults;
    if (f.errorAtRecord > 0 && m_recordCount == f.errorAtRecord) {
        // The record is not stored. If it held data, a later count record for the section will be
        // one too high.
        sendError(kErrInjected, "record " + std::to_string(m_recordCount) + " refused");
    } else if (m_openSection < 0 || m_sections[m_openSection].complete) {
        sendError(kErrOrder, "record outside a section");
    } else {
        RecordError why;
        auto rec = parseSRecord(line, why);
        Section& sec = m_sections[m_openSection];
        if (!rec) {
            // The number in the reply is the next data record of this section: after 41 stored
            // ones it says 42.
            sendError(why == RecordError::Checksum ? kErrChecksum : kErrBadRecord,
                      std::string(toString(why)) + " in record " + std::to_string(sec.records + 1));
        } else {
            switch (rec->kind) {
                case RecordKind::Header:
                    sec.header = rec->data;
                    break;
                case RecordKind::Data:
                    sec.memory.write(rec->address, rec->data);
                    ++sec.records;
                    // Progress is tied to time, not to record numbers: with keepAliveMs at 2000
                    // and the last output at 10000, the first data record at 12000 or later sends
                    // a line. emit then restarts the interval.
                    if (m_clock.nowMs() - m_lastOutputMs >= m_opt.keepAliveMs)
                        sendLine(".. " + sec.name + " " + std::to_string(sec.records) + " records");
                    break;
                case RecordKind::Count:
                    // A count record carries its number in the address field. A mismatch is
                    // reported but leaves the section open, so the termination record can still
                    // complete it.
                    if (rec->address != static_cast<uint32_t>(sec.records))
                        sendError(kErrBadRecord, "record count does not match");
                    break;
                case RecordKind::Termination: {
                    // Set before the loop, which must see this section as complete when it is the
                    // last one missing.
                    sec.complete = true;
                    bool all = true;
                    for (const auto& entry : imageSequence(m_opt.model)) {
                        const Section* s = section(entry.section);
                        all = all && s && s->complete;
                    }
                    if (all) m_firmware = Firmware::Complete;
                    sendLine("Complete " + sec.name + ": " + std::to_string(sec.records) +
                                 " records, " + std::to_string(sec.memory.byteCount()) + " bytes",
                             End::UnlessLast);
                    changed();
                    break;
                }
            }
        }
    }
    // Done last, so the reply to the chosen record still goes out and silence starts after it.
    if (f.silentAfterRecord > 0 && m_recordCount >= f.silentAfterRecord) m_wentSilent = true;
}

void CyclerSim::onReset(const std::string& args) {
    // The serial number must match exactly, case included. A successful reset sends no reply.
    if (trim(args) != m_serial) {
        sendError(kErrSerial, "wrong serial number");
        return;
    }
    m_testMode = false;
    m_maskSet = m_zeroSet = m_erased = false;
    m_openSection = -1;
    // A program that was announced but not burned is forgotten, so its next line is a command
    // again.
    m_restore = RestoreStep::Idle;
    // A cycler whose flash was erased and not fully written starts in its
    // boot loader.
    m_bootMode = m_firmware == Firmware::Partial;
}

// Does what onReset does but needs no serial number, as switching the power asks for none.
// Sections and programs stay, because they are in flash.
void CyclerSim::powerCycle() {
    m_testMode = false;
    m_maskSet = m_zeroSet = m_erased = false;
    m_openSection = -1;
    m_restore = RestoreStep::Idle;
    m_bootMode = m_firmware == Firmware::Partial;
}

void CyclerSim::onBurn(const std::string& args) {
    auto q = parseQuoted(args);
    if (!q || q->size() != 2) {
        sendError(kErrCommand, "burn needs program and folder names");
        return;
    }
    // An error here leaves the pending program in place, so a BURN with the right name can still
    // follow.
    if (m_restore != RestoreStep::AwaitBurn || m_pendingName != (*q)[0]) {
        sendError(kErrOrder, "burn without its program and definition");
        return;
    }
    // Cleared before the folder is looked up: with an unknown folder the program and its
    // definition have to be sent again.
    m_restore = RestoreStep::Idle;
    Folder* folder = findFolder((*q)[1]);
    if (!folder) {
        sendError(kErrUnknownName, "no such folder");
        return;
    }
    auto it = std::find_if(folder->programs.begin(), folder->programs.end(),
                           [&](const Program& p) { return p.name == m_pendingName; });
    // A program of the same name gets the new definition and keeps its place in the list.
    if (it != folder->programs.end())
        it->definition = m_pendingDefinition;
    else
        folder->programs.push_back({m_pendingName, m_pendingDefinition});
    changed();
}

void CyclerSim::sendLine(const std::string& text, End end) {
    const ReplyStyle& style = m_opt.replies;
    // Replies marked UnlessLast can be sent without a line end, so a reader that waits for one can
    // be tested.
    if (end == End::UnlessLast && style.unendedLastReplies) {
        emit(text);
        return;
    }
    std::string bytes = text + style.lineEnd;
    if (style.blankLineAfter) bytes += style.lineEnd;
    emit(std::move(bytes));
}

void CyclerSim::sendError(int code, const std::string& text) {
    // Counts the error even when silence or line faults keep the reply from getting out.
    ++m_errorReplies;
    sendLine("E" + std::to_string(code) + " " + text, End::UnlessLast);
}

void CyclerSim::emit(std::string bytes) {
    if (silent()) return;
    // Set before the faults are applied, so a reply whose bytes are all dropped still counts as
    // output for the progress interval.
    m_lastOutputMs = m_clock.nowMs ? m_clock.nowMs() : 0;
    const Faults& f = m_opt.faults;
    // The generator moves one step per byte and only while a rate is set, so the same seed and the
    // same output give the same damage.
    if (f.garbleRate > 0 || f.dropRate > 0) {
        std::string out;
        for (char c : bytes) {
            // xorshift64*: the top 32 bits decide, the next 8 give the byte.
            m_rng ^= m_rng >> 12;
            m_rng ^= m_rng << 25;
            m_rng ^= m_rng >> 27;
            const uint64_t x = m_rng * 0x2545F4914F6CDD1DULL;
            // Dividing by 2 to the 32nd puts r in the range from 0 up to but not including 1.
            const double r = static_cast<double>(x >> 32) / 4294967296.0;
            // One draw decides both faults: with dropRate 0.1 and garbleRate 0.2, 0.05 drops the
            // byte, 0.25 garbles it and 0.5 lets it through.
            if (r < f.dropRate) continue;
            if (r < f.dropRate + f.garbleRate) c = static_cast<char>((x >> 24) & 0xFF);
            out += c;
        }
        bytes = std::move(out);
    }
    if (bytes.empty() || !m_output) return;
    if (f.replyDelayMs > 0 && m_clock.schedule) {
        std::weak_ptr<bool> alive = m_alive;
        // The bytes are copied into the callback. The object and m_output are tested again when it
        // runs, since either may be gone by then.
        m_clock.schedule(f.replyDelayMs, [this, alive, bytes] {
            if (auto a = alive.lock(); a && *a && m_output) m_output(bytes);
        });
    } else {
        m_output(bytes);
    }
}

}  // namespace nvx::sim
