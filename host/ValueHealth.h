// How sure a variable's shown values are, value by value and over all of
// them. A variable of several values is read in pieces (a word read fetches
// one value, a bit read's frame some of the bits): what the last read of one
// piece says is not the state of the others, so the variable is as good as
// its worst value.
#ifndef CORVALIN_HOST_VALUEHEALTH_H
#define CORVALIN_HOST_VALUEHEALTH_H

#include <QtGlobal>

// One value: what the reads that fetched it last said. Eight bytes: there is
// one for every value of the file, 100,000 or more.
struct ValueOutcome
{
    qint64 goodMs : 48; // its last good read, -1 none yet (ms: thousands of years)
    qint64 code : 15;   // of the last exchange that covered it, -1 none yet (result codes are small)
    quint64 failed : 1; // the last read of it that ended was given up

    ValueOutcome() : goodMs(-1), code(-1), failed(0) {}

    // An exchange that covered it ended with this code: done or partial
    // (good), given up (failed), or neither (repeated).
    void covered(int resultCode, bool good, bool givenUp, qint64 tMs)
    {
        code = resultCode;
        if (good) {
            goodMs = tMs;
            failed = false;
        } else if (givenUp) {
            failed = true;
        }
    }
};

static_assert(sizeof(ValueOutcome) == 8, "one outcome a value: keep it small");

// A variable over all its values.
struct VarHealth
{
    int code = -1;          // of its worst value: given up, repeated, good in that order; -1 before any is covered
    qint64 lastGoodMs = -1; // the oldest of its values' last good reads; -1 while one has none
    bool failing = false;   // the last read of one of its values was given up
    // Every value read and none of them given up since.
    bool good() const { return lastGoodMs >= 0 && !failing; }
};

VarHealth varHealth(const ValueOutcome *values, int count);

// The same for a variable of one value, the most common, without the loop.
inline VarHealth varHealth(const ValueOutcome &value)
{
    VarHealth h;
    h.code = int(value.code);
    h.lastGoodMs = value.goodMs;
    h.failing = value.failed != 0;
    return h;
}

#endif
