// DataModelTestSupport.h
//
// A data model on a fresh store file in the test's private home, an observed folder for it, and
// helpers that run a task and wait for its completion on the main loop.
// Thread: main thread of the test.
#pragma once

#include "VRLTestSupport.h"
#include "datamodel/VRLDataModel.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

class DataModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        root = vrlTestHome() + QStringLiteral("/case-") + name;
        QDir().mkpath(root);
        observedPath = root + QStringLiteral("/Vorel.localized");
        QDir().mkpath(observedPath);
        VRLSettingsFactory::sharedInstance().setObservedURL(QUrl::fromLocalFile(observedPath));
        model = std::make_unique<VRLDataModel>(root + QStringLiteral("/vorel.db"));
    }
    void TearDown() override { model.reset(); }

    // Runs a write task and waits until its completion has run on the main thread; true when
    // the task committed.
    bool write(const VRLDataModel::Task& task) {
        bool done = false, committed = false;
        model->saveDataWithBlock(task, [&](bool kept) {
            committed = kept;
            done = true;
        });
        return vrlRunMainLoopUntil([&done] { return done; }, 30) && committed;
    }
    void read(const VRLDataModel::Task& task) { model->syncReadDataWithBlock(task); }

    QString root;
    QString observedPath;
    std::unique_ptr<VRLDataModel> model;
};
