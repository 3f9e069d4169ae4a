// The optional echo test of --check-echo: whether the header of a reply
// repeats the request it should answer. The driver tests no echo, and a
// device need not give one; where it does, a stale reply to another request
// can be told apart from the right one.
#ifndef CORVALIN_HOST_REPLYECHO_H
#define CORVALIN_HOST_REPLYECHO_H

#include <QByteArray>

// True while the bytes received so far (any prefix of a reply) agree with the
// echo the request's reply carries: variant A reads repeat request bytes 1..8
// at 1..8; variant B reads repeat request bytes 3..10 (link, station, type,
// address) at 1..8; a variant B write acknowledgement repeats bytes 1..6 at
// 1..6. A variant A write's one-byte acknowledgement carries no echo.
bool echoAgrees(int variant, const QByteArray &request, const QByteArray &replySoFar);

#endif
