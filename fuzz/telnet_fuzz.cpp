// The telnet layer of a network serial port: a server's bytes in, cut into
// pieces by the first byte. Whatever the server sends, the codec gives
// out no more data than came in, owes at most one answer per option and
// verb, keeps a bounded number of reports, and gives the same data however
// the stream was cut. Data it escaped itself always comes back whole.
#include <cstdlib>
#include <string>

#include "platform/Telnet.h"

using nvx::platform::telnet::TelnetCodec;

namespace {

struct Run {
    std::string data, reply;
    size_t answers = 0;
    std::string failure;
};

Run run(const std::string& in, size_t piece) {
    TelnetCodec codec;
    codec.start(true);
    Run r;
    for (size_t at = 0; at < in.size(); at += piece) {
        codec.feed(in.data() + at, std::min(piece, in.size() - at), r.data, r.reply);
        r.answers += codec.takeAnswers().size();
    }
    r.failure = codec.failure();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] % 32 + 1;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Run whole = run(in, in.size() + 1);
    const Run cut = run(in, piece);
    if (cut.data != whole.data || cut.reply != whole.reply || cut.failure != whole.failure)
        std::abort();
    if (whole.data.size() > in.size()) std::abort();
    // Every answer is three bytes, at most one per option for each of the
    // four verbs (and the answers to a dropped and re-offered option).
    if (whole.reply.size() % 3 != 0 || whole.reply.size() > in.size() * 3) std::abort();

    TelnetCodec back;
    std::string out, reply;
    const std::string wire = TelnetCodec::escape(in);
    back.feed(wire.data(), wire.size(), out, reply);
    if (out != in || !reply.empty()) std::abort();
    return 0;
}
