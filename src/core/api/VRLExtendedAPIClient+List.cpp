// VRLExtendedAPIClient+List.cpp
//
// The list fetch: asks the service for the changes since the stored list hash, stores the space
// figures and download hosts, and hands the ordered entries to the data model. The new hash is
// stored only after the data model has applied the whole list and committed it, so an interrupted
// list, or one the store could not keep, is asked for again. Thread: `updateFileList` any thread; handlers on
// the main thread.
#include "api/VRLExtendedAPIClient.h"

#include "api/VRLListEntryCheck.h"

#include "auth/VRLAnswerDecoding.h"
#include "auth/VRLServiceEndpoints.h"
#include "datamodel/VRLDataModel.h"
#include "notifications/VRLUserNotifications.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr qint64 kUnknownListHash = 10501;

// Whole lists of large accounts would fill the log on every change.
constexpr qsizetype kLoggedAnswerLimit = 4096;

QString loggedAnswer(const QString& text) {
    if (text.size() <= kLoggedAnswerLimit) return text;
    return text.left(kLoggedAnswerLimit) + QStringLiteral("… (%1 characters in all)").arg(text.size());
}

bool isDeleted(const VRLJSONValue& entry) {
    return entry["deleted"].toBool();
}

} // namespace

VRLExtendedAPIClient::Collaborators VRLExtendedAPIClient::dataModelCollaborators() {
    return {
        [](const std::vector<VRLJSONValue>& entries, std::function<void(bool)> completion) {
            VRLDataModel::sharedInstance().updateFilesFromList(entries, std::move(completion));
        },
        [] { VRLDataModel::sharedInstance().handlePendingDownloads(); },
        {},
    };
}

void VRLExtendedAPIClient::updateFileList() {
    // While the service is backing off, the list timer's ticks ask nothing of it: the wake-up
    // at the end of the back-off asks once.
    if (serviceIsWaiting(ServiceWork::List)) return;
    if (!m_flags->beginListFetch()) return;
    const QString hash = VRLSettingsFactory::sharedInstance().latestHash();
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    getExtendedListWithHash(
        hash,
        [weak, hash](VRLAPIStatus status, const QString& newHash, const std::vector<VRLJSONValue>& entries) {
            auto self = weak.lock();
            if (!self) return;
            (*self)->serviceDidAnswer(ServiceWork::List);
            if (status == VRLAPIStatusNoChange) {
                VRLLog("NO CHANGE for hash %s", hash);
                (*self)->setIsPerformingOperation(false);
                (*self)->handlePendingDownloads();
                return;
            }
            (*self)->listDidArrive(status, newHash, entries);
        },
        [weak, hash](const VRLError& error) {
            VRLLog("Error receiving info: %s", error);
            if (error.domain == vrlServerErrorDomain && error.code == kUnknownListHash && !hash.isEmpty()) {
                // Asking again with a hash the service has forgotten (its data was reset, or the
                // hash came from elsewhere) would fail forever: the next list is the whole list.
                VRLLog("The service does not know the list hash %s: the next list is the whole list", hash);
                VRLSettingsFactory::sharedInstance().setLatestHash(QString());
                if (auto self = weak.lock()) (*self)->setIsPerformingOperation(false);
                return;
            }
            auto self = weak.lock();
            if (!self) return;
            // Counted before the client becomes idle: the commit that idleness starts waits too.
            (*self)->serviceDidFail(ServiceWork::List,
                                    QStringLiteral("the list failed: %1").arg(error.toString()));
            (*self)->setIsPerformingOperation(false);
        });
}

void VRLExtendedAPIClient::listDidArrive(VRLAPIStatus status, const QString& newHash,
                                         const std::vector<VRLJSONValue>& entries) {
    VRLLog("status = %d, HASH = %s", int(status), newHash);
    if (!m_collaborators.updateFilesFromList) {
        // Storing the hash would mark changes as applied that nobody applied.
        VRLLog("No data model to apply the list to; the hash stays %s",
               VRLSettingsFactory::sharedInstance().latestHash());
        setIsPerformingOperation(false);
        return;
    }
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    m_collaborators.updateFilesFromList(entries, [weak, newHash](bool committed) {
        // Dropped at log-out meanwhile: the account's state has been erased, nothing to record.
        auto self = weak.lock();
        if (!self) return;
        if (committed)
            VRLSettingsFactory::sharedInstance().setLatestHash(newHash);
        else
            // Its entries are recorded nowhere: the next list asks for them again.
            VRLLog("The list for hash %s was not saved; the hash stays %s", newHash,
                   VRLSettingsFactory::sharedInstance().latestHash());
        (*self)->setIsPerformingOperation(false);
        VRLUserNotifications::sharedInstance().displayPendingMessage();
        (*self)->handlePendingDownloads();
    });
}

void VRLExtendedAPIClient::handlePendingDownloads() {
    if (m_collaborators.handlePendingDownloads) m_collaborators.handlePendingDownloads();
}

QUrl VRLExtendedAPIClient::extendedListURL(const QString& hash) {
    const QString query = hash.isEmpty() ? QString()
                                         : QStringLiteral("%1=%2").arg(QStringLiteral("hash"),
                                                                       VRLServiceProtocol::queryValue(hash));
    return VRLServiceEndpoints::operationURL(VRLServiceEndpoints::apiBaseURL(), vrlAPIOpExtendedList, query);
}

void VRLExtendedAPIClient::getExtendedListWithHash(const QString& hash, ListHandler handler,
                                                   FailureHandler failureHandler) {
    VRLHTTPRequestPtr request = VRLHTTPRequest::requestWithURL(extendedListURL(hash));
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    VRLHTTPRequest* raw = request.get(); // the handler belongs to the request: it outlives it
    m_authorizer.addAuthenticatedRequest(
        request, m_mainOperationsQueue,
        [weak, raw, handler, failureHandler] {
            VRLLog("-- got json from update :: %s", loggedAnswer(raw->responseString()));
            VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(raw->responseData());
            if (!answer.ok()) {
                failureHandler(answer.error());
                return;
            }
            if (auto self = weak.lock())
                (*self)->parseList(*answer, handler, failureHandler);
            else
                failureHandler(VRLServiceProtocol::serverError(0));
        },
        failureHandler);
}

void VRLExtendedAPIClient::parseList(const VRLJSONValue& answer, const ListHandler& handler,
                                     const FailureHandler& failureHandler) {
    const VRLAPIStatus status = statusFromDictionary(answer);
    switch (status) {
    case VRLAPIStatusNoChange:
        handler(VRLAPIStatusNoChange, QString(), {});
        return;
    case VRLAPIStatusOK:
        break;
    case VRLAPIStatusError:
        failureHandler(VRLServiceProtocol::serverError(answer["errorNumber"].toInt64()));
        return;
    default:
        // Not an answer to a list request; ending through the failure path keeps the loop going.
        VRLLog("Unexpected list status %d", int(status));
        failureHandler(VRLServiceProtocol::serverError(answer["errorNumber"].toInt64()));
        return;
    }

    std::vector<VRLJSONValue> entries;
    for (const VRLJSONValue& entry : answer["contents"]) {
        // Skipped whole, like an entry whose path escapes the folder: nothing half-read is applied.
        const QString problem = VRLListEntryCheck::problemWith(entry);
        if (problem.isNull())
            entries.push_back(entry);
        else
            VRLLog("Skipping list entry '%s': %s", VRLListEntryCheck::pathForLog(entry), problem);
    }
    std::stable_sort(entries.begin(), entries.end(), &VRLExtendedAPIClient::entryPrecedes);

    auto& settings = VRLSettingsFactory::sharedInstance();
    const VRLJSONValue spaceUsed = answer["spaceUsed"];
    if (spaceUsed.exists()) settings.setSpaceUsed(spaceUsed.toVariant());
    const VRLJSONValue spaceQuota = answer["spaceQuota"];
    if (spaceQuota.exists()) settings.setSpaceQuota(spaceQuota.toVariant());
    // Stored unconditionally: an answer without hosts clears the list.
    const VRLJSONValue hostList = answer["hostList"];
    std::optional<QStringList> hosts;
    if (hostList.isArray()) {
        hosts.emplace();
        for (const VRLJSONValue& host : hostList)
            if (host.isString()) hosts->append(host.toString());
    }
    settings.setDownloadsHostList(hosts);
    handler(VRLAPIStatusOK, answer["hash"].toString(), entries);
}

bool VRLExtendedAPIClient::entryPrecedes(const VRLJSONValue& a, const VRLJSONValue& b) {
    const bool aDeleted = isDeleted(a), bDeleted = isDeleted(b);
    if (aDeleted != bDeleted) return !aDeleted;
    const int order =
        QString::compare(a["fullPath"].toString(), b["fullPath"].toString(), Qt::CaseInsensitive);
    return aDeleted ? order > 0 : order < 0;
}
