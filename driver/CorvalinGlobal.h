// The one place that says how the driver's entry points are exported.
#ifndef CORVALIN_GLOBAL_H
#define CORVALIN_GLOBAL_H

#if defined(_WIN32)
#  if defined(CORVALIN_BUILDING_LIBRARY)
#    define CORVALIN_EXPORT __declspec(dllexport)
#  else
#    define CORVALIN_EXPORT __declspec(dllimport)
#  endif
#else
#  define CORVALIN_EXPORT __attribute__((visibility("default")))
#endif

#endif
