// TransportTestServer.h
//
// The request engine's tests talk real HTTP to transport_test_server.py on 127.0.0.1, started once
// per test executable on a free port. Helpers run a request to its end on the main loop.
// Thread: main thread of the test executable.
#pragma once

#include "transport/VRLHTTPRequest.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

class TransportTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static QUrl url(const QString& pathAndQuery);
    // The deterministic bytes the server sends for /file and /gzip, from offset `start`.
    static QByteArray pattern(qint64 size, qint64 start = 0);

protected:
    void TearDown() override;

    // Starts `request` alone and runs the main loop until its finish or failure callback has run.
    // Returns "finished" or "failed" (or "timeout" when neither came within `seconds`).
    QString run(const VRLHTTPRequestPtr& request, double seconds = 20);
    // The /echo answer as JSON.
    static QJsonObject echo(const VRLHTTPRequest& request);
    static QByteArray echoedBody(const VRLHTTPRequest& request);
    QString tempDir() const;
};
