/*
 * Moves the communication settings between CCOMM.INI and a CommSettings record. Loading goes
 * through Reader, which fixes the section and the file, and turns words into the small numbers and
 * flags the record holds; saving turns them back into words. Each direction holds one Batch on the
 * file for its whole run, and a save reaches the disk through the commit at its end. The word
 * tables of the two directions must change together, or a saved value will load as something else.
 */
#include "app/Settings.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <functional>

#include "platform/Text.h"

namespace nvx::app {

namespace {

std::string upper(std::string s) {
    // The inner cast is needed because toupper is undefined for a negative char, which a letter
    // above 127 can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces alone: a tab at either end stays, and an all-blank text becomes empty.
std::string trimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// Leaves longer text whole. "COM2" gains 46 blanks, which trimBlanks takes off again on loading.
std::string fill50(const std::string& word) {
    std::string out = word;
    if (out.size() < 50) out.append(50 - out.size(), ' ');
    return out;
}

bool sameAnyCase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

class Reader {
public:
    explicit Reader(platform::ProfileFiles& p) : m_p(p) {}
    // The string reader works in a 50-character area: at most
    // min(size, 50) - 1 characters arrive, then the blanks at both ends go.
    std::string text(const char* key, const std::string& def, int size) {
        const int area = 50;
        // Size 5 lets four characters through, enough for "COM2"; size 75 is cut to the area, so
        // 49 arrive at most.
        const int limit = size < area ? size : area;
        return trimBlanks(m_p.ComGetProfString(kSettingsSection, key, def, limit, kSettingsFile));
    }
    int32_t number(const char* key, int32_t def) {
        return m_p.ComGetProfInt(kSettingsSection, key, def, kSettingsFile);
    }
    int32_t longNumber(const char* key, int32_t def) {
        return m_p.ComGetProfLong(kSettingsSection, key, def, kSettingsFile);
    }
    bool yesNo(const char* key, bool def) {
        // A result other than 1 counts as no.
        return m_p.ComGetProfBool(kSettingsSection, key, def ? 1 : 0, kSettingsFile) == 1;
    }

private:
    platform::ProfileFiles& m_p;
};

}  // namespace

int32_t numberValue(const std::string& text) {
    // Leading decimal number (sign, digits, optional fraction), rounded to
    // the nearest whole number with halves to even.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // A text such as "-" or "." has no digit and gives 0.
    if (digits == 0) return 0;
    // Cutting out the scanned part first keeps strtod from reading on into an exponent or a hex
    // form: "1e3" gives 1, not 1000.
    const double v = std::strtod(text.substr(start, i - start).c_str(), nullptr);
    const double r = std::nearbyint(v);  // default rounding mode: halves to even
    // Clamped before the cast, because converting a double outside the int32_t range is undefined.
    if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(r);
}

void LoadCommSettings(platform::ProfileFiles& profile, CommSettings& s,
                      const std::function<void()>& afterChecksum) {
    // The file is read once for all keys.
    platform::ProfileFiles::Batch once(profile, kSettingsFile);
    Reader r(profile);

    // A missing key means COM2, but a text that is not exactly COM1 to COM9, "com2" included,
    // leaves port 1.
    const std::string port = r.text("Port", "COM2", 5);
    s.Port = 1;
    for (int n = 1; n <= 9; ++n)
        if (port == "COM" + std::to_string(n)) s.Port = n;
    s.CablePort = s.Port;

    s.Speed = r.longNumber("Speed", 9600);
    // There are two fallbacks: a missing key gives 9600, while a value outside 300 to 256000, such
    // as 110, gives 19200.
    if (s.Speed < 300 || s.Speed > 256000) s.Speed = 19200;

    s.NULLMODEM = r.text("NULLMODEM", "YES", 6) == "YES" ? "YES" : "NO";

    // The comparison is exact. Words not listed, "odd" among them, end as 2, which saving writes
    // as "odd".
    const std::string parity = r.text("Parity", "none", 6);
    if (parity == "none")
        s.Parity = 1;
    else if (parity == "even")
        s.Parity = 3;
    else if (parity == "mark")
        s.Parity = 4;
    else if (parity == "space" || parity == "spac")
        s.Parity = 5;
    else
        s.Parity = 2;

    s.DataBits = r.number("DataBits", 8);
    if (s.DataBits < 5 || s.DataBits > 8) s.DataBits = 8;

    const std::string stop = r.text("StopBits", "1", 10);
    // Saving writes 3 as "1.5"; on loading, "1.5" gets there as the text that is neither "1" nor
    // "2".
    s.StopBits = stop == "1" ? 1 : stop == "2" ? 2 : 3;

    const std::string flow = r.text("FlowControl", "none", 10);
    s.FlowControl = flow == "hardware" ? 0 : flow == "software" ? 1 : 2;

    s.Yield = r.yesNo("Yield", true);
    s.M_Initialization = r.text("M_Initialization", "", 30);
    // The record keeps a flag, not the text: false for ATDP, true for everything else, and saving
    // writes ATDT for true.
    s.M_DIALSTRING = r.text("M_DIALSTRING", "ATDT", 30) != "ATDP";
    s.Debug = r.yesNo("Debug", false);
    s.ConnectOnStart = r.yesNo("ConnectOnStart", false);
    s.SaveOnExit = r.yesNo("SaveOnExit", true);
    s.ScreenEcho = r.yesNo("ScreenEcho", true);
    s.AutoAnswer = r.yesNo("AutoAnswer", true);
    s.K_Image = r.yesNo("K_Image", true);

    const std::string quote = r.text("K_Quote8Bit", "never", 30);
    s.K_Quote8Bit = quote == "always" ? 2 : quote == "parity" ? 1 : 0;

    s.K_Compression = r.yesNo("K_Compression", false);
    // The default of 94 is the length KermitTransfer::handSettings passes to the library as 0.
    s.K_PacketLength = r.number("K_PacketLength", 94);
    s.K_Windows = r.number("K_Windows", 0);
    s.K_Checksum = r.number("K_Checksum", 0);
    // The record is filled down to K_Checksum here, so the callback must not count on the modem,
    // TAPI or protocol fields below. The test is needed because calling an empty std::function
    // throws.
    if (afterChecksum) afterChecksum();

    s.M_MODEM = r.text("M_MODEM", "HAYES", 75);
    s.M_MODEM_INIT = r.text("M_MODEM_INIT", "AT&F&C1&D2|", 50);
    s.M_MODEM_RESET = r.text("M_MODEM_RESET", "ATZ|", 30);
    s.M_MODEM_HANGUP = r.text("M_MODEM_HANGUP", "~+++~~~ATH0|", 30);
    // From here on, words are compared without regard to case. An unknown word turns this setting
    // and the next two off.
    s.M_MODEM_COMPRESSION =
        sameAnyCase(r.text("M_MODEM_COMPRESSION", "MODEM_COMPRESS_ON", 30), "MODEM_COMPRESS_ON");
    s.M_MODEM_ERROR_CONTROL =
        sameAnyCase(r.text("M_MODEM_ERROR_CONTROL", "MODEM_ERROR_ON", 30), "MODEM_ERROR_ON");
    s.SEND_CRLF_WITH_CR = sameAnyCase(r.text("SEND_CRLF_WITH_CR", "YES", 30), "YES");
    // The test is negated, so an unknown word turns this setting on.
    s.SECURITY_STATE = !sameAnyCase(r.text("SECURITY_STATE", "SECURITY_OFF", 30), "SECURITY_OFF");
    s.SECURITY_CODE = r.text("SECURITY_CODE", "ZEPHYRUS", 30);

    const std::string mode = r.text("TAPI_CONNECTION_MODE", "NULL_MODEM", 30);
    // A word that is neither of these two gives 3, which saving writes as DIAL.
    s.TAPI_CONNECTION_MODE = sameAnyCase(mode, "NULL_MODEM")    ? 1
                             : sameAnyCase(mode, "AUTO_ANSWER") ? 2
                                                                : 3;
    s.TAPI_SELECT = !sameAnyCase(r.text("TAPI_SELECT", "TAPI_OFF", 30), "TAPI_OFF");
    s.TAPI_PHONE = r.text("TAPI_PHONE", "123-4567", 30);
    s.TAPI_MODEM = r.text("TAPI_MODEM", "NONE", 70);

    // The number is stored as text: "1024.5" gives 1024, and a text without a leading number gives
    // 0 rather than the default.
    s.ZMODEM_SIZE = numberValue(r.text("ZMODEM_SIZE", "1024", 70));
    s.ZMODEM_RECEIVE_DETECT = !sameAnyCase(r.text("ZMODEM_RECEIVE_DETECT", "OFF", 70), "OFF");
    s.ZMODEM_CRASH = sameAnyCase(r.text("ZMODEM_CRASH", "ON", 70), "ON");
    s.CRSTL_BLOCK_SIZE = numberValue(r.text("CRSTL_BLOCK_SIZE", "1024", 70));
    s.CRSTL_WINDOW = numberValue(r.text("CRSTL_WINDOW", "1", 70));
    s.PROTOCOL_TIMEOUT = numberValue(r.text("PROTOCOL_TIMEOUT", "1", 70));
    s.PROTOCOL_DIRECTORY = r.text("PROTOCOL_DIRECTORY", "C:\\", 70);
    s.PROTOCOL_DRIVE = r.text("PROTOCOL_DRIVE", "C:\\", 70);
}

int SaveCommSettings(platform::ProfileFiles& p, const CommSettings& s) {
    // Every key goes into one copy of the file, written once at the end.
    platform::ProfileFiles::Batch once(p, kSettingsFile);
    // The attempts are counted beside the failures so that a failed commit can report every key as
    // lost.
    int failures = 0, writes = 0;
    auto str = [&](const char* key, const std::string& v) {
        ++writes;
        if (!p.ComWriteProfString(kSettingsSection, key, v, kSettingsFile)) ++failures;
    };
    auto num = [&](const char* key, int32_t v) {
        ++writes;
        if (!p.ComWriteProfInt(kSettingsSection, key, v, kSettingsFile)) ++failures;
    };
    auto yes = [&](const char* key, bool v) {
        ++writes;
        if (!p.ComWriteProfBool(kSettingsSection, key, v, kSettingsFile)) ++failures;
    };

    // A telephony connection's port is not the user's: keep theirs.
    const int32_t port = s.Port >= 1 && s.Port <= 9 ? s.Port : s.CablePort;
    // With Port 12 and CablePort 3 this writes COM3; if CablePort is outside 2 to 9 as well, it
    // writes COM1.
    str("Port", fill50(port >= 2 && port <= 9 ? "COM" + std::to_string(port) : "COM1"));
    // Speed is the one key written as a long, so it is counted by hand instead of through a
    // helper.
    ++writes;
    if (!p.ComWriteProfLong(kSettingsSection, "Speed", s.Speed, kSettingsFile)) ++failures;
    // A value outside 2 to 5 is saved as "none", whereas loading turns an unknown word into 2.
    str("Parity", fill50(s.Parity == 2   ? "odd"
                         : s.Parity == 3 ? "even"
                         : s.Parity == 4 ? "mark"
                         : s.Parity == 5 ? "space"
                                         : "none"));
    str("NULLMODEM", s.NULLMODEM);
    num("DataBits", s.DataBits);
    str("StopBits", fill50(s.StopBits == 2 ? "2" : s.StopBits == 3 ? "1.5" : "1"));
    str("FlowControl", fill50(s.FlowControl == 0   ? "hardware"
                              : s.FlowControl == 1 ? "software"
                                                   : "none"));
    yes("Yield", s.Yield);
    str("M_Initialization", s.M_Initialization);
    str("M_MODEM", s.M_MODEM);
    str("M_MODEM_INIT", s.M_MODEM_INIT);
    str("M_MODEM_RESET", s.M_MODEM_RESET);
    str("M_MODEM_HANGUP", s.M_MODEM_HANGUP);
    str("SECURITY_STATE", s.SECURITY_STATE ? "SECURITY_ON" : "SECURITY_OFF");
    str("SECURITY_CODE", s.SECURITY_CODE);
    str("M_DIALSTRING", fill50(s.M_DIALSTRING ? "ATDT" : "ATDP"));
    yes("Debug", s.Debug);
    yes("ConnectOnStart", s.ConnectOnStart);
    yes("SaveOnExit", s.SaveOnExit);
    yes("ScreenEcho", s.ScreenEcho);
    yes("AutoAnswer", s.AutoAnswer);
    yes("K_Image", s.K_Image);
    // Values other than 1 and 2 become "never", in step with loading, which makes 0 of an unknown
    // word.
    str("K_Quote8Bit", fill50(s.K_Quote8Bit == 1   ? "parity"
                              : s.K_Quote8Bit == 2 ? "always"
                                                   : "never"));
    yes("K_Compression", s.K_Compression);
    num("K_PacketLength", s.K_PacketLength);
    num("K_Windows", s.K_Windows);
    num("K_Checksum", s.K_Checksum);
    str("TAPI_CONNECTION_MODE", s.TAPI_CONNECTION_MODE == 1   ? "NULL_MODEM"
                                : s.TAPI_CONNECTION_MODE == 2 ? "AUTO_ANSWER"
                                                              : "DIAL");
    str("TAPI_SELECT", s.TAPI_SELECT ? "TAPI_ON" : "TAPI_OFF");
    str("TAPI_PHONE", s.TAPI_PHONE);
    str("TAPI_MODEM", s.TAPI_MODEM);
    str("M_MODEM_COMPRESSION", s.M_MODEM_COMPRESSION ? "MODEM_COMPRESS_ON" : "MODEM_COMPRESS_OFF");
    str("M_MODEM_ERROR_CONTROL", s.M_MODEM_ERROR_CONTROL ? "MODEM_ERROR_ON" : "MODEM_ERROR_OFF");
    str("SEND_CRLF_WITH_CR", s.SEND_CRLF_WITH_CR ? "YES" : "NO");
    // Written as plain decimal text, the form numberValue reads back on loading.
    str("ZMODEM_SIZE", platform::signedText(s.ZMODEM_SIZE));
    str("ZMODEM_RECEIVE_DETECT", s.ZMODEM_RECEIVE_DETECT ? "ON" : "OFF");
    str("CRSTL_BLOCK_SIZE", platform::signedText(s.CRSTL_BLOCK_SIZE));
    str("CRSTL_WINDOW", platform::signedText(s.CRSTL_WINDOW));
    str("ZMODEM_CRASH", s.ZMODEM_CRASH ? "ON" : "OFF");
    str("PROTOCOL_TIMEOUT", platform::signedText(s.PROTOCOL_TIMEOUT));
    str("PROTOCOL_DIRECTORY", s.PROTOCOL_DIRECTORY);
    str("PROTOCOL_DRIVE", s.PROTOCOL_DRIVE);
    // Nothing has reached the disk unless the one write succeeds.
    if (!once.commit()) return writes;
    // The commit succeeded, so this counts the keys whose own write was refused; it can be above
    // zero although the file was written.
    return failures;
}

}  // namespace nvx::app
