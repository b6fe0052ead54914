// VRLPathWatcherDelegate.h
//
// What the folder event stream tells its user. Only the messages a delegate overrides are acted
// on; the others do nothing.
// Thread: called on the thread that started the watcher (the main thread in the agent), one at a
// time and in identifier order.
#pragma once

class VRLPathWatcher;
class VRLPathEvent;

class VRLPathWatcherDelegate {
public:
    virtual ~VRLPathWatcherDelegate() = default;

    // One folder changed (or must be re-examined, see the event's flags).
    virtual void pathWatcher(VRLPathWatcher& watcher, const VRLPathEvent& event) {
        (void)watcher;
        (void)event;
    }
};
