// The command channel: every conversation with the cycler goes through here.
//
// Command lines go out through SendCommand (flash initialisation, image
// flash commands and records) or the terminal's key handler. Replies come
// back in ticks: each tick takes exactly the bytes waiting at its start and
// assembles them into one text (AssembleReply). Two readers share the port:
//   WatchReply   - Timer1, every 40 ms: shows arrivals in the receive box,
//                  acts on replies beginning with "C" (section done) and "E"
//                  (packet error, the upgrade is cancelled), and gives up on
//                  a busy step after 201 silent ticks (just over 8 s).
//   CollectReply - Timer3, every 150 ms, and called directly by routines
//                  that wait for an answer: turns arrivals into complete
//                  lines in LinkState::LastReply.
// Whichever reader runs first gets the bytes, so waiting routines switch the
// watcher off before they rely on the collector.
//
// Texts here are Windows-1252 bytes, as on the wire; the window converts
// them when it draws the boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvx::flash {
class UpgradeEngine;
}

namespace nvx::link {

// How a ZMODEM sender opens: "rz" and CR for a shell at the far end, then
// the first header ("**", ZDLE, 'B'). The two letters alone are not enough:
// any reply may contain them ("quartz").
inline constexpr const char* kZmodemStart =
    "rz\r**\x18"
    "B";

// Shown when a sender starts a ZMODEM transfer at us and there is no ZMODEM
// receive window to hand the port to.
inline constexpr const char* kZmodemUnavailable =
    "ZMODEM receive is not available in this version. The transfer the cycler started has been "
    "discarded.";

// The assembly rules on their own: `bytes` taken in one tick, as text. A CR
// becomes CR LF CR, a tab a tab and three spaces; a backspace erases the
// text's last character, or, while the text is still empty, the last
// character of `box` (the receive box, already on screen).
std::string AssembleBytes(std::string_view bytes, std::string& box);
// The collector's rule: a tick's text that ends with LF completes a reply,
// together with what earlier ticks took in without one (`partial`, which is
// then emptied); any other text is added to `partial`.
std::optional<std::string> CollectLine(std::string& partial, const std::string& text);

class CommandChannel {
public:
    explicit CommandChannel(flash::UpgradeEngine& up);

    // One command line, terminated by CR LF or CR as SEND_CRLF_WITH_CR says.
    // An empty text sends nothing and ends the current stream instead.
    void SendCommand(const std::string& text);
    // The bytes waiting now, as one text (may be empty).
    std::string AssembleReply();
    // Timer1's tick.
    void WatchReply();
    // Timer3's tick; also called directly by routines waiting for a reply.
    void CollectReply();

    // The terminal: a key typed into the send box `Exchange` (a Windows-1252
    // character code; 13 for Enter, 8 for backspace).
    void Exchange_KeyPress(int keyCode);
    void Command4_Click();   // "Clear Text"
    void Command19_Click();  // "Timer1 ON"

    // Forget a line the collector has begun but not finished, so that it is
    // not put in front of the answer to the next question.
    void DropPartialReply() { m_partialReply.clear(); }

    // The silence watch over a flash run. The watcher counts silent ticks
    // only while it runs, and it is off between images and held during the
    // blocking waits; from the flash initialisation to the end of the last
    // image's stream the cycler must still be heard at least once in every
    // 201 ticks' time (8.04 s), pauses and waits included. Any byte taken
    // in, or found waiting, is hearing it. Starting a watch that is already
    // on keeps its count.
    void startRunWatch();
    void endRunWatch() { m_runWatch = false; }
    // The program has just acted where the cycler may stay quiet a while
    // (each step of the flash initialisation): the count starts afresh.
    void restartSilence();
    // Where the watcher cannot look (after a blocking wait of the run): runs
    // the no-response handling and returns true when the watched run has
    // been silent too long.
    bool noticeRunSilence();

private:
    bool runSilentTooLong();
    bool zmodemStartSeen();
    void noResponse();
    void touchForm1();

    int m_zmodemWaiting = -1;  // bytes waiting when a possible start was held back
    flash::UpgradeEngine& m_up;
    // Text the collector took in without a line end; it is put in front of
    // the next text so that a reply split across two ticks is not lost.
    std::string m_partialReply;
    bool m_runWatch = false;
    int64_t m_silentSinceMs = 0;  // on the loop's clock
};

}  // namespace nvx::link
