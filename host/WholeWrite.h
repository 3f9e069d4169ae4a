// Whole writes to a descriptor of the programs' output: a write that a signal
// cuts short (Ctrl-C or SIGTERM while a slow reader has let the pipe fill)
// goes on where it stopped, and one that a program sharing the descriptor
// has left non-blocking (a terminal or a pipe) waits for its reader, as a
// blocking write does.
#ifndef CORVALIN_HOST_WHOLEWRITE_H
#define CORVALIN_HOST_WHOLEWRITE_H

#include <cstddef>

// 0 once all of it is written; else the errno of the failure (EIO for a
// write that took nothing).
int writeWhole(int fd, const char *data, size_t size);

#endif
