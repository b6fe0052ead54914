// VRLServiceFixture.h
//
// The reference service for tests: started on a free 127.0.0.1 port with a temporary data folder,
// pointed at by VOREL_API_URL, VOREL_AUTH_URL, VOREL_UPLOAD_URL and VOREL_WEBSITE_URL, and driven
// through its admin routes. Real HTTP, no stand-ins. Thread: main thread of the test.
#pragma once

#include "json/VRLJSONValue.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class VRLServiceFixture {
public:
    static constexpr const char* kEmail = "ann@vorel.test";
    static constexpr const char* kPassword = "s3cret-Pa55";

    struct Answer {
        int status = 0;
        QByteArray body;
        VRLJSONValue json() const;
    };

    // Starts the service with the test account and `extraArguments` ("--token-lifetime", "5"...);
    // false (with the reason on standard error) when it does not come up.
    bool start(const QStringList& extraArguments = {});
    void stop();
    ~VRLServiceFixture() { stop(); }

    QString baseURL() const { return m_baseURL; }

    // A plain HTTP exchange, waited for on the main loop.
    static Answer http(const QString& method, const QString& url, const QByteArray& body = {});
    Answer admin(const QString& method, const QString& pathAndQuery, const QByteArray& body = {}) const;
    // Adds a fault rule (JSON text); the service answers its id.
    void addFault(const QByteArray& ruleJSON) const;
    // How often the rules on `route` have fired so far.
    int faultFiredCount(const QString& route) const;
    // Counts requests on `route` from now on: a rule that delays by 0 seconds and never runs out.
    void countRequests(const QString& route) const;
    // Puts a file into the test account as another client would.
    void put(const QString& path, const QByteArray& bytes) const;

private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QProcess> m_process;
    QString m_baseURL;
};
