#include "ValueHealth.h"

#include "RunStats.h"

namespace {

// Worse is higher: a value whose read was given up, one whose read is
// repeated, one read well; one no exchange has covered yet has no code to
// give (its age says it was never read).
int rank(int code)
{
    if (code == -1)
        return -1;
    if (code == 0)
        return 1;
    return isSuccessCode(code) ? 0 : 2;
}

} // namespace

VarHealth varHealth(const ValueOutcome *values, int count)
{
    VarHealth h;
    if (count <= 0)
        return h;
    int worst = -2;
    bool unread = false;
    for (int i = 0; i < count; ++i) {
        const ValueOutcome &v = values[i];
        const int r = rank(v.code);
        if (r > worst) {
            worst = r;
            h.code = v.code;
        }
        h.failing = h.failing || v.failed;
        if (v.goodMs < 0)
            unread = true;
        else if (h.lastGoodMs < 0 || v.goodMs < h.lastGoodMs)
            h.lastGoodMs = v.goodMs;
    }
    if (unread)
        h.lastGoodMs = -1;
    return h;
}
