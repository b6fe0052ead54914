// VRLPathWatcherDelegate.h
//
// What the folder event stream tells its user. Only the messages a delegate overrides are acted
// on; the others do nothing. Every event names one folder whose listing may have changed; a
// delegate that lists each reported folder again misses nothing, because after lost events
// (overflow, watch limits) every affected folder is reported on its own, flagged MustScanSubDirs.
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
