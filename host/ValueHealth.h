// How sure a variable's shown values are, value by value and over all of
// them. A variable of several values is read in pieces (a word read fetches
// one value, a bit read's frame some of the bits): what the last read of one
// piece says is not the state of the others, so the variable is as good as
// its worst value.
#ifndef CORVALIN_HOST_VALUEHEALTH_H
#define CORVALIN_HOST_VALUEHEALTH_H

#include <QtGlobal>

// One value: what the reads that fetched it last said.
struct ValueOutcome
{
    qint64 goodMs = -1;  // its last good read, -1 none yet
    int code = -1;       // of the last exchange that covered it, -1 none yet
    bool failed = false; // the last read of it that ended was given up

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

#endif
