// For the ThreadSanitizer build only: the reports it cannot judge. Implicitly
// shared Qt values (the texts and value bytes of list entries) count their
// references atomically, but the out-of-line assignment operators live in the
// uninstrumented QtCore library: when one thread drops its reference inline
// and another assigns over the last one inside QtCore and frees the data,
// ThreadSanitizer sees the free without the atomic count before it and
// reports a race that is none. Only reports that pass through those two
// operators are left out; every other access is still judged.
// Looked up by the runtime, so it must be visible.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
    return "race:QByteArray::operator=\n"
           "race:QString::operator=\n";
}
