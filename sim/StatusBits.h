// Where the device keeps the status bits that bit variables name: each bit
// number lives in one bit of one D-area word, some of them stored inverted.
#ifndef CORVALIN_SIM_STATUSBITS_H
#define CORVALIN_SIM_STATUSBITS_H

#include <QtGlobal>

namespace Device {

// One status bit: bit `bit` of D word `word`; `inverted` means a 0 in the word
// reads as 1.
struct StatusBitSite
{
    int bitNo;
    quint16 word;
    int bit;
    bool inverted;
};

// The site of a status bit number, or null when the device has no such bit.
const StatusBitSite *statusBitSite(int bitNo);

// All sites, for listings (count in *n).
const StatusBitSite *statusBitSites(int *n);

} // namespace Device

#endif
