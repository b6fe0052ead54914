// VRLCountingSecretStore.h
//
// Test twin of the secret store: passes every call to a real backend and counts it, so that tests
// can tell "wrote nothing" from "wrote the same value again". Thread: any.
#pragma once

#include "keychain/VRLSecretStore.h"

#include <atomic>
#include <memory>

class VRLCountingSecretStore : public VRLSecretStore {
public:
    explicit VRLCountingSecretStore(std::shared_ptr<VRLSecretStore> inner) : mInner(std::move(inner)) {}

    VRLSecretStore& inner() { return *mInner; }

    std::atomic<int> finds{0}, adds{0}, secretWrites{0}, attributeWrites{0}, removes{0};
    int calls() const { return finds + adds + secretWrites + attributeWrites + removes; }
    void resetCounts() { finds = adds = secretWrites = attributeWrites = removes = 0; }

    QString name() const override { return mInner->name(); }
    VRLResult<VRLSecretMatch> find(const VRLSecretAttributes& query) override {
        ++finds;
        return mInner->find(query);
    }
    VRLResult<QString> add(const VRLSecretAttributes& attributes, const QString& label,
                           const QByteArray& secret) override {
        ++adds;
        return mInner->add(attributes, label, secret);
    }
    VRLResult<void> replaceSecret(const QString& item, const QByteArray& secret) override {
        ++secretWrites;
        return mInner->replaceSecret(item, secret);
    }
    VRLResult<void> changeAttribute(const QString& item, const QString& name, const QString& value) override {
        ++attributeWrites;
        return mInner->changeAttribute(item, name, value);
    }
    VRLResult<void> remove(const QString& item) override {
        ++removes;
        return mInner->remove(item);
    }

private:
    std::shared_ptr<VRLSecretStore> mInner;
};
