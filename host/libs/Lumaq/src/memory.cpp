/*
 * Copies bytes through memcpy; a zero count touches neither pointer.
 */
#include <Lumaq/Lumaq.h>

#include <string.h>

extern "C" void LQ_CopyMemory(void* destination, const void* source, size_t count) {
    if (count != 0)
        memcpy(destination, source, count);
}
