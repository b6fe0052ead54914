// VRLMemory.cpp
//
// glibc's malloc_trim, where there is one. Thread: any.
#include "platform/VRLMemory.h"

#if __has_include(<malloc.h>)
#include <malloc.h> // defines __GLIBC__ on glibc systems (through <features.h>)
#endif

void VRLMemory::releaseFreeHeapMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
