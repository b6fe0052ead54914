// VRLNetworkThread.h
//
// The one network thread of the process: a libcurl multi handle driven by curl_multi_poll, woken
// by curl_multi_wakeup when work is posted. Requests' transfers, their 0.25 s status checks and
// the pausing and resuming of throttled transfers all happen here.
// Thread: `post` from any thread; everything else runs on the network thread.
#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VRLHTTPRequest;
typedef void CURL;
typedef void CURLM;

class VRLNetworkThread {
public:
    // Created and started on first use; never destroyed.
    static VRLNetworkThread& shared();

    // Runs `work` on the network thread.
    void post(std::function<void()> work);
    bool isCurrent() const;

    // Network thread only.
    bool addTransfer(CURL* easy, std::shared_ptr<VRLHTTPRequest> request);
    void removeTransfer(CURL* easy);

private:
    VRLNetworkThread();
    void run();
    void runPostedWork();
    void readFinishedTransfers();
    void runStatusChecks();

    CURLM* m_multi = nullptr;
    std::thread m_thread;
    std::mutex m_postLock; // guards m_posted
    std::vector<std::function<void()>> m_posted;
    std::map<CURL*, std::shared_ptr<VRLHTTPRequest>> m_transfers; // network thread
};
