// Whether a variable can take a write at all, whoever asks for it (the
// command line, a page, the broker): a bit the device lets be written, and a
// single value, as a write carries one.
#ifndef CORVALIN_HOST_WRITETARGET_H
#define CORVALIN_HOST_WRITETARGET_H

#include <QString>

// Empty when it can; else why not, naming the variable.
QString writeTargetProblem(const QString &name, int dataType, int regAddr, int count);

#endif
