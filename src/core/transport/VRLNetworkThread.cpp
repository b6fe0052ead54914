// VRLNetworkThread.cpp
//
// The network thread's loop over the libcurl multi handle. Thread: the network thread, except
// `post`, which any thread may call.
#include "transport/VRLNetworkThread.h"

#include "transport/VRLBandwidthThrottle.h"
#include "transport/VRLHTTPRequest.h"

#include <curl/curl.h>

#include <chrono>

namespace {
constexpr auto StatusInterval = std::chrono::milliseconds(250);
}

VRLNetworkThread& VRLNetworkThread::shared() {
    // The object is never deleted, so the detached thread, which uses it for the whole process,
    // never outlives it.
    static VRLNetworkThread* thread = new VRLNetworkThread; // lives as long as the process
    return *thread;
}

VRLNetworkThread::VRLNetworkThread() {
    // curl_global_init comes before any other libcurl call, and this constructor runs once, before
    // any transfer can be added.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    // Persistent connections are kept by the multi handle's connection cache.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 32L);
    // The thread is started only after m_multi exists, because run uses it at once. Detached, the
    // thread is never joined.
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

void VRLNetworkThread::post(std::function<void()> work) {
    {
        std::lock_guard guard(m_postLock);
        m_posted.push_back(std::move(work));
    }
    // Wakes curl_multi_poll so posted work runs without waiting out the poll, including the 60 s
    // wait used when no transfer is open.
    curl_multi_wakeup(m_multi);
}

bool VRLNetworkThread::isCurrent() const {
    return std::this_thread::get_id() == m_thread.get_id();
}

bool VRLNetworkThread::addTransfer(CURL* easy, std::shared_ptr<VRLHTTPRequest> request) {
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) return false;
    m_transfers[easy] = std::move(request);
    return true;
}

void VRLNetworkThread::removeTransfer(CURL* easy) {
    // Only a handle found in the map is removed from the multi handle; an unknown or already
    // removed one is ignored.
    if (m_transfers.erase(easy) > 0) curl_multi_remove_handle(m_multi, easy);
}

void VRLNetworkThread::run() {
    auto nextStatusCheck = std::chrono::steady_clock::now() + StatusInterval;
    for (;;) {
        runPostedWork();
        int running = 0;
        // Each turn runs in this order: posted work, which may add or remove transfers, then
        // libcurl's own work, then finished transfers, then throttled ones resumed.
        curl_multi_perform(m_multi, &running);
        readFinishedTransfers();
        // Throttled transfers go on as soon as the allowance lets them, not at the next check.
        for (auto& [easy, request] : m_transfers)
            request->resumeIfThrottleEnded();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextStatusCheck) {
            runStatusChecks();
            nextStatusCheck = now + StatusInterval;
        }
        long curlTimeout = -1;
        curl_multi_timeout(m_multi, &curlTimeout);
        // The wait is the shortest of the time to the next status check, libcurl's timeout and the
        // throttle's wake-up plus 1 ms. Example: a check due in 200 ms and a curl timeout of 50 ms
        // give a 50 ms wait.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextStatusCheck - now).count();
        if (curlTimeout >= 0) wait = qMin<long long>(wait, curlTimeout);
        const auto wakeUp = VRLBandwidthThrottle::timeUntilWakeUp();
        if (wakeUp > std::chrono::steady_clock::duration::zero())
            wait = qMin<long long>(wait,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(wakeUp).count() + 1);
        if (m_transfers.empty()) wait = 60 * 1000; // nothing to check; posted work wakes the thread
        // A negative wait becomes 0, so an overdue check polls without sleeping.
        curl_multi_poll(m_multi, nullptr, 0, int(qMax<long long>(0, wait)), nullptr);
    }
}

void VRLNetworkThread::runPostedWork() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard guard(m_postLock);
        // Swapping takes the whole batch under the lock and runs it outside, so posted work may
        // itself call post.
        work.swap(m_posted);
    }
    for (auto& item : work)
        item();
}

void VRLNetworkThread::readFinishedTransfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = m_transfers.find(message->easy_handle);
        // Messages for handles no longer in the map are skipped.
        if (found == m_transfers.end()) continue;
        // Copying the shared pointer keeps the request alive even if transferDone removes its
        // entry from the map.
        std::shared_ptr<VRLHTTPRequest> request = found->second;
        request->transferDone(message->data.result);
    }
}

void VRLNetworkThread::runStatusChecks() {
    // The requests are copied first, so a status check may remove its transfer from the map while
    // this loop runs.
    std::vector<std::shared_ptr<VRLHTTPRequest>> requests;
    requests.reserve(m_transfers.size());
    for (auto& [easy, request] : m_transfers)
        requests.push_back(request);
    for (auto& request : requests)
        request->statusCheck();
}
