// Lumaq: the host's image library. The plug-in uses only its memory copy.
#pragma once

#include <stddef.h>

#if defined(_WIN32)
#if defined(LUMAQ_BUILD)
#define LUMAQ_API __declspec(dllexport)
#else
#define LUMAQ_API __declspec(dllimport)
#endif
#else
#define LUMAQ_API __attribute__((visibility("default")))
#endif

extern "C" {
// Copies `count` bytes; the ranges must not overlap.
LUMAQ_API void LQ_CopyMemory(void* destination, const void* source, size_t count);
}
