// VRLAPIClientFixture.h
//
// A signed-in API client against the real reference service, with the data model and the
// watcher replaced by recorders of what the client hands them. Thread: main thread.
#pragma once

#include "VRLServiceFixture.h"
#include "VRLTestSignIn.h"
#include "VRLTestSupport.h"
#include "api/VRLExtendedAPIClient.h"
#include "settings/VRLSettingsFactory.h"

#include <gtest/gtest.h>

class APIClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& settings = VRLSettingsFactory::sharedInstance();
        settings.setLatestHash(QString());
        settings.setSpaceUsed({});
        settings.setSpaceQuota({});
        settings.setDownloadsHostList(std::nullopt);
        ASSERT_TRUE(service.start());
        authorizer = std::make_unique<VRLAuthorizer>(VRLClientCredentials::fromSettings());
        client = std::make_unique<VRLExtendedAPIClient>(
            *authorizer, nullptr,
            VRLExtendedAPIClient::Collaborators{
                [this](const std::vector<VRLJSONValue>& entries, std::function<void(bool)> completion) {
                    ++listsApplied;
                    lastEntries = entries;
                    pendingCompletion = std::move(completion);
                    if (applyAtOnce) finishApplying();
                },
                [this] { ++pendingDownloadCalls; },
                [this] { ++pendingPathCalls; },
            });
    }

    void TearDown() override {
        client.reset();
        authorizer.reset();
        service.stop();
    }

    void signIn() { vrlSignInTestAccount(*authorizer); }

    void finishApplying() {
        if (auto completion = std::exchange(pendingCompletion, {}))
            // The data model completes on the main queue.
            VRLQueue::main().async([completion, committed = applyCommits] { completion(committed); });
    }

    // Runs one list fetch through `updateFileList` until the client is idle again.
    void fetchList() {
        client->updateFileList();
        waitUntilIdle();
    }

    void waitUntilIdle() {
        ASSERT_TRUE(vrlRunMainLoopUntil(
            [&] { return !client->isPerformingOperation() && !client->hasRunningOperations(); }, 20));
        vrlRunMainLoopFor(0.2); // what becoming idle posts
    }

    // A list answer of the service replaced by `body` (HTTP 200) once.
    void answerListWith(const QByteArray& body) {
        service.addFault(
            QStringLiteral(
                R"({"route": "/api/0/extended_list", "kind": "status", "status": 200, "body": %1})")
                .arg(QString::fromUtf8(quoted(body)))
                .toUtf8());
    }

    static QByteArray quoted(const QByteArray& text) {
        QByteArray out = "\"";
        for (char c : text)
            out += (c == '"' || c == '\\') ? QByteArray("\\") + c : QByteArray(1, c);
        return out + "\"";
    }

    QString serviceHash() const {
        return service
            .admin(QStringLiteral("GET"),
                   QStringLiteral("/_admin/tree?user=%1").arg(QLatin1String(VRLServiceFixture::kEmail)))
            .json()["hash"]
            .toString();
    }

    VRLServiceFixture service;
    std::unique_ptr<VRLAuthorizer> authorizer;
    std::unique_ptr<VRLExtendedAPIClient> client;
    bool applyAtOnce = true;
    bool applyCommits = true; // what the data model tells the list's completion
    int listsApplied = 0;
    int pendingDownloadCalls = 0;
    int pendingPathCalls = 0;
    std::vector<VRLJSONValue> lastEntries;
    std::function<void(bool)> pendingCompletion;
};
