// VRLHTTPRequest.cpp
//
// Class-wide settings of the request engine. Thread: any.
#include "transport/VRLHTTPRequest.h"

#include <atomic>

namespace {
std::atomic<double> g_defaultTimeOutSeconds{10.0};
std::atomic<qint64> g_maxBandwidthPerSecond{0};
} // namespace

void VRLHTTPRequest::setDefaultTimeOutSeconds(double seconds) {
    g_defaultTimeOutSeconds = seconds;
}
double VRLHTTPRequest::defaultTimeOutSeconds() {
    return g_defaultTimeOutSeconds;
}
void VRLHTTPRequest::setMaxBandwidthPerSecond(qint64 bytesPerSecond) {
    g_maxBandwidthPerSecond = qMax<qint64>(0, bytesPerSecond);
}
qint64 VRLHTTPRequest::maxBandwidthPerSecond() {
    return g_maxBandwidthPerSecond;
}
