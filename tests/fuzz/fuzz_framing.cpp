// What the engine reads off the wire: any bytes, taken as a server's answer (one or more heads,
// then a body), fed to the framer as libcurl would: one head line at a time, then the body in
// pieces. The same answer cut into other pieces must frame the same way, the held body is the
// final body exactly (or refused as over the cap), and nothing grows past the cap.

#include "FuzzCheck.h"
#include "probe/ProbeText.h"
#include "probe/ResponseFramer.h"

#include <QByteArray>

#include <cstdint>
#include <string_view>

using namespace tessarly;

namespace {

struct Framed
{
    long status = 0;
    QByteArray contentType;
    QByteArray body;
    bool overCap = false;
    bool finalHead = false;
};

// Head lines end at '\n'; once a head is final the rest is the body, fed `piece` bytes at a
// time (0: all at once).
Framed frame(std::string_view wire, std::size_t piece)
{
    ResponseFramer framer;
    Framed out;
    while (!wire.empty() && !out.finalHead) {
        const std::size_t end = wire.find('\n');
        const std::size_t length = end == std::string_view::npos ? wire.size() : end + 1;
        const auto line = framer.headLine(wire.substr(0, length));
        wire.remove_prefix(length);
        if (line == ResponseFramer::Line::OverCap) {
            out.overCap = true;
            break;
        }
        out.finalHead = line == ResponseFramer::Line::FinalHead;
    }
    if (out.finalHead) {
        const std::size_t step = piece == 0 ? wire.size() : piece;
        while (!wire.empty()) {
            const std::size_t n = std::min(step, wire.size());
            if (!framer.bodyPiece(wire.substr(0, n)))
                break;
            wire.remove_prefix(n);
        }
    }
    out.status = framer.status();
    out.contentType = framer.contentType();
    out.body = framer.body();
    out.overCap = framer.overCap();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view wire(reinterpret_cast<const char*>(data), size);
    const Framed whole = frame(wire, 0);
    FUZZ_CHECK(whole.body.size() <= probe::bodyCapBytes);
    FUZZ_CHECK(whole.contentType.isEmpty() ||
               (whole.contentType.front() != ' ' && whole.contentType.back() != '\n'));
    if (whole.finalHead && !whole.overCap && !whole.body.isEmpty()) {
        // A held body is the final body as sent, byte for byte.
        FUZZ_CHECK(wire.ends_with(std::string_view(whole.body.constData(), whole.body.size())));
    }
    for (const std::size_t piece : {std::size_t(1), std::size_t(7)}) {
        const Framed cut = frame(wire, piece);
        FUZZ_CHECK(cut.status == whole.status);
        FUZZ_CHECK(cut.contentType == whole.contentType);
        FUZZ_CHECK(cut.body == whole.body);
        FUZZ_CHECK(cut.overCap == whole.overCap);
    }
    return 0;
}
