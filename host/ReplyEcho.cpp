#include "ReplyEcho.h"

namespace {

// reply[replyFrom + i] == request[requestFrom + i] for the i both hold, i < n.
bool repeats(const QByteArray &request, int requestFrom, const QByteArray &reply, int replyFrom, int n)
{
    for (int i = 0; i < n; ++i) {
        if (replyFrom + i >= reply.size())
            return true;
        if (requestFrom + i >= request.size() || reply.at(replyFrom + i) != request.at(requestFrom + i))
            return false;
    }
    return true;
}

} // namespace

bool echoAgrees(int variant, const QByteArray &request, const QByteArray &replySoFar)
{
    if (variant == 0) {
        const quint8 direction = request.size() > 3 ? quint8(request.at(3)) : 0;
        if (direction != 0xB0)
            return true; // a write: "O" alone
        return repeats(request, 1, replySoFar, 1, 8);
    }
    const bool write = request.size() > 2 && request.at(2) == 1;
    return write ? repeats(request, 1, replySoFar, 1, 6) : repeats(request, 3, replySoFar, 1, 8);
}
