// Fuzzes the reader of a capture's setup (corvalin-replay's other input): any
// bytes as a sidecar, then, after the first NUL byte, as the calls file beside
// it. It may not crash, leak or read out of bounds, and what it accepts must
// hold together: a part that names its earlier parts, the ComInfo words, calls
// numbered and in the order of the exchanges they came before.
#include "host/CaptureSetup.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkCalls(const Capture::Setup &s)
{
    for (int i = 1; i < s.calls.size(); ++i)
        require(s.calls.at(i - 1).beforeExchange <= s.calls.at(i).beforeExchange);
    for (const Capture::HostCall &c : s.calls)
        require(c.beforeExchange >= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int split = bytes.indexOf('\0');
    const QByteArray sidecar = split < 0 ? bytes : bytes.left(split);
    const QByteArray calls = split < 0 ? QByteArray() : bytes.mid(split + 1);

    Capture::Setup s;
    QString error;
    if (Capture::Setup::fromJson(sidecar, &s, &error)) {
        require(error.isEmpty());
        require(s.part >= 1 && s.earlierParts.size() == s.part - 1);
        require(s.comWords.size() == Capture::Setup::ComWords);
        checkCalls(s);
        // Read back as written, it is the same setup.
        Capture::Setup again;
        require(Capture::Setup::fromJson(QJsonDocument(s.toJson()).toJson(), &again, &error));
        require(again.session == s.session && again.part == s.part && again.comWords == s.comWords
                && again.variables.size() == s.variables.size() && again.calls.size() == s.calls.size());
    } else {
        require(!error.isEmpty());
        s = Capture::Setup();
    }

    const int before = s.calls.size();
    if (Capture::readCalls(calls, "fuzz.calls", &s, &error)) {
        require(error.isEmpty());
    } else {
        require(!error.isEmpty());
    }
    require(s.calls.size() >= before);
    checkCalls(s);
    return 0;
}
