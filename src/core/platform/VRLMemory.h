// VRLMemory.h
//
// Handing memory the process no longer uses back to the system. After a large pull the allocator
// keeps the freed records, listings and list documents of the worker threads' arenas mapped, so
// the agent would sit idle at its peak size; the periodic list update asks for them back.
// Thread: any.
#pragma once

class VRLMemory {
public:
    // Returns free heap pages of every allocator arena to the system (a no-op where the C library
    // offers no way to do it). Costs a walk over the free lists: call it now and then, not per task.
    static void releaseFreeHeapMemory();
};
