// The command channel: every conversation with the cycler goes through here.
//
// Command lines go out through SendCommand (flash initialisation, image
// flash commands and records) or the terminal's key handler. Replies come
// back in ticks: each tick takes the bytes waiting at its start. A real line
// hands a reply over a few bytes at a time, so what a tick takes is cut into
// lines (ReplyLines) before anything is made of it; bytes that do not yet
// end a line are held until the line ends. Two readers share the port:
//   WatchReply   - Timer1, every 40 ms: shows arrivals in the receive box,
//                  acts on lines beginning with "C" (section done) and "E"
//                  (packet error, the upgrade is cancelled), line by line in
//                  order, and gives up on a busy step after 201 silent ticks
//                  (just over 8 s).
//   CollectReply - Timer3, every 150 ms, and called directly by routines
//                  that wait for an answer: delivers complete lines in
//                  LinkState::LastReply.
// Both take from the same held line, so a line begun by one reader and
// ended in the other's tick is still one line. Whichever reader runs first
// gets the bytes, so waiting routines switch the watcher off before they
// rely on the collector.
//
// Texts here are Windows-1252 bytes, as on the wire; the window converts
// them when it draws the boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/Connection.h"
#include "link/Line.h"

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

// The reply stream cut into lines. A line ends with CR, LF or a CR LF pair
// (one end). Bytes that do not yet end a line are held until it ends; a CR
// that is the last byte so far is held a moment too, since its LF may be on
// the way. Some replies have no line end at all (a prompt, a boot loader's
// greeting): a held line that has been quiet for kPartialHoldMs is given out
// as it stands, marked as not ended but whole. Only a line that begins at a
// line start and has ended, or stands whole, may be read for its first
// character; the rest of a partial line given out earlier never is.
class ReplyLines {
public:
    // Long enough for any gap inside one line on a paced, buffered or
    // modem link (a line of a cycler goes out at once; 9600 bit/s is about
    // one byte a millisecond), short enough that an unended reply is seen
    // within the waits that ask for it (polls of 500 ms, six of them).
    static constexpr int64_t kPartialHoldMs = 1000;
    // A line never grows past this: a device that never ends its line is
    // given out in pieces of this size rather than held without end.
    static constexpr size_t kMaxLineBytes = 65536;

    struct Piece {
        std::string bytes;      // as received, its line end included
        bool lineStart = true;  // begins a line
        bool ended = true;      // ends with a line end
        // The rest of a line that was dropped unfinished, or the LF of a
        // CR LF whose CR was given out alone: no reply of its own.
        bool leftover = false;
        // A line without a line end given out after a quiet while: a whole
        // reply as it stands (not a piece cut off by the length limit).
        bool quiet = false;
        // Whether the line's first character says what it is ("C", "E").
        bool classable() const { return lineStart && (ended || quiet) && !leftover; }
    };

    void feed(std::string_view bytes, int64_t nowMs);
    // The lines complete now, in order, and a held line that has been quiet
    // long enough.
    std::vector<Piece> take(int64_t nowMs);
    // Forgets the held bytes (a question is about to be asked). When they
    // were a line still arriving, the rest of that line, up to its end, is a
    // leftover.
    void drop(int64_t nowMs);
    bool holding() const { return !m_held.empty(); }
    // Starts afresh at a line start, holding nothing (the port has been
    // handed to another reader).
    void reset() { *this = ReplyLines{}; }

private:
    std::string m_held;
    int64_t m_lastByteMs = 0;
    bool m_lineStart = true;
    bool m_leftover = false;
    bool m_afterLoneCr = false;  // the last line given out ended with a CR alone
};

class CommandChannel {
public:
    // `stopRun` stops the whole run under way (the sequencer and the flash
    // initialisation too) when the channel gives up on it.
    CommandChannel(const Line& line, Connection& connection, std::function<void()> stopRun);

    // One command line, terminated by CR LF or CR as SEND_CRLF_WITH_CR says.
    // An empty text sends nothing and ends the current stream instead.
    void SendCommand(const std::string& text);
    // The bytes waiting now, as one text (may be empty), past the line
    // reader: for a reader that wants the raw arrival.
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

    // Forget a line begun but not finished, so that it is not put in front
    // of the answer to the next question (its rest is no answer either).
    void DropPartialReply();
    // What the last reply the collector delivered said, line by line: a line
    // beginning with "C" (a section complete) or with "E" (an error). Only
    // whole lines that began at a line start count.
    bool collectedComplete() const { return m_collectedComplete; }
    bool collectedError() const { return m_collectedError; }
    // Part of a line has arrived and waits for the rest.
    bool replyBegun() const { return m_lines.holding(); }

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
    // Takes the bytes waiting now, as they came (may be empty).
    std::string takeWaiting();
    // Whether `text` begins among the last bytes taken and goes on in the
    // bytes waiting, at least `minRest` of it there.
    bool straddles(const std::string& text, size_t minRest);
    void noResponse();
    void touchForm1();

    int m_zmodemWaiting = -1;  // bytes waiting when a possible start was held back
    Line m_line;
    ServiceTerminal& m_terminal;
    Connection& m_connection;
    std::function<void()> m_stopRun;
    ReplyLines m_lines;
    std::string m_tail;  // the last few bytes taken, for a start split across reads
    bool m_collectedComplete = false;
    bool m_collectedError = false;
    bool m_runWatch = false;
    int64_t m_silentSinceMs = 0;  // on the loop's clock
};

}  // namespace nvx::link
