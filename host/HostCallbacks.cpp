#include "HostCallbacks.h"

namespace {

// Only the poll thread calls into the driver, so no lock is needed.
QList<CallbackEvent> &pending()
{
    static QList<CallbackEvent> events;
    return events;
}

} // namespace

void hostFinishNotify(int notifyArg, int ownerKind, int ownerId, int status)
{
    CallbackEvent e;
    e.kind = CallbackEvent::Finish;
    e.notifyArg = notifyArg;
    e.ownerKind = ownerKind;
    e.ownerId = ownerId;
    e.status = status;
    pending().append(e);
}

void hostChangeNotify(QList<VarInfo> *changed, int ownerKind, int always1)
{
    CallbackEvent e;
    e.kind = CallbackEvent::Change;
    e.ownerKind = ownerKind;
    e.listSize = changed ? changed->size() : -1;
    e.always1 = always1;
    pending().append(e);
}

bool callbackEventsPending()
{
    return !pending().isEmpty();
}

QList<CallbackEvent> takeCallbackEvents()
{
    QList<CallbackEvent> events;
    events.swap(pending());
    return events;
}
