// Fuzzes the reader of field traces (corvalin-replay's input): any bytes as a
// pcap file. It may not crash, leak or read out of bounds, and what it
// accepts must hold together: consecutive exchanges, each with its request
// and reply, pseudo-headers that read back as they encode.
#include "host/CaptureReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkHeader(const Capture::RecordHeader &h)
{
    Capture::RecordHeader back;
    QString error;
    require(Capture::decodeHeader(Capture::encodeHeader(h), &back, &error));
    require(back.direction == h.direction && back.exchange == h.exchange && back.expectedLen == h.expectedLen
            && back.resultCode == h.resultCode && back.frameNo == h.frameNo && back.kind == h.kind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    const Capture::CaptureFile file = Capture::readCaptureBytes(bytes, "fuzz.pcap");
    require(file.ok() || !file.error.isEmpty());
    quint32 next = file.exchanges.isEmpty() ? 0 : file.exchanges.first().number;
    for (int i = 0; i < file.exchanges.size(); ++i) {
        const Capture::Exchange &e = file.exchanges.at(i);
        require(e.number == next++ && e.number > 0);
        require(e.request.direction == Capture::ToDevice);
        require(e.hasReply || i == file.exchanges.size() - 1);
        checkHeader(e.request);
        if (e.hasReply) {
            require(e.reply.direction == Capture::FromDevice && e.reply.exchange == e.number);
            checkHeader(e.reply);
        }
    }

    return 0;
}
