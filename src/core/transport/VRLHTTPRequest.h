// VRLHTTPRequest.h
//
// One asynchronous HTTP request of the agent: body building, redirects, authentication failures,
// resumable downloads to file, gzip, inactivity time-outs and the process-wide bandwidth limit.
// Thread: configured on any thread before it starts; runs on the network thread; every callback
// reaches its caller on the main thread. Class-wide settings may be changed from any thread.
#pragma once

#include <QtGlobal>

class VRLHTTPRequest {
public:
    // Default inactivity time-out for requests created afterwards (10 s until changed).
    static void setDefaultTimeOutSeconds(double seconds);
    static double defaultTimeOutSeconds();

    // Process-wide bandwidth limit for sending and receiving, in bytes per second; 0 removes it.
    static void setMaxBandwidthPerSecond(qint64 bytesPerSecond);
    static qint64 maxBandwidthPerSecond();
};
