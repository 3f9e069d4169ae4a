// The two callbacks the driver calls from inside the poll pair. They run with
// the driver's list lock held, so they only note what happened; the poll loop
// reports it after the export has returned.
#ifndef CORVALIN_HOST_HOSTCALLBACKS_H
#define CORVALIN_HOST_HOSTCALLBACKS_H

#include "corvalin/HostRecords.h"

#include <QList>

struct CallbackEvent
{
    enum Kind {
        Finish,
        Change
    };
    Kind kind = Finish;
    int notifyArg = 0; // Finish only
    int ownerKind = 0;
    int ownerId = 0;  // Finish only
    int status = 0;   // Finish: 1 done, 2 failed
    int listSize = 0; // Change: entries of the list passed
    int always1 = 0;  // Change: the third argument
};

void hostFinishNotify(int notifyArg, int ownerKind, int ownerId, int status);
void hostChangeNotify(QList<VarInfo> *changed, int ownerKind, int always1);

// The events noted since the last call, oldest first.
QList<CallbackEvent> takeCallbackEvents();
// Whether there are any: most exchanges make none.
bool callbackEventsPending();

#endif
