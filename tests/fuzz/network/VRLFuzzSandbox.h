// VRLFuzzSandbox.h
//
// The temporary home of the fuzz targets that reach the data model: private XDG folders, an
// observed folder, a store, and the Qt loop their completions run on; and the names that must
// stay as they are beside the observed folder. One per process.
#pragma once

#include "datamodel/VRLDataModel.h"
#include "settings/VRLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

// OpenSSL keeps a small per-thread state that the data model's queue threads never hand back
// before the process ends; it is not something an input did.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:CRYPTO_zalloc\n";
}

struct VRLFuzzSandbox {
    VRLFuzzSandbox() {
        const QString base = directory.path();
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, QFile::encodeName(base + QLatin1Char('/') + QLatin1String(name)));
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            QDir().mkpath(base + QLatin1Char('/') + QLatin1String(name));
        observed = base + QStringLiteral("/HOME/Vorel.localized");
        QDir().mkpath(observed);
        app = std::make_unique<QCoreApplication>(argc, argv);
        VRLSettingsFactory::sharedInstance().setObservedURL(QUrl::fromLocalFile(observed));
        QDir().mkpath(base + QStringLiteral("/store"));
        model = std::make_unique<VRLDataModel>(base + QStringLiteral("/store/vorel.db"));
        beside = names(base);
        besideInHome = names(base + QStringLiteral("/HOME"));
    }

    // Nothing appeared or went beside the observed folder since the start.
    bool besideUnchanged() const {
        return names(directory.path()) == beside &&
               names(directory.path() + QStringLiteral("/HOME")) == besideInHome;
    }
    // The observed folder empty again for the next input.
    void emptyFolder() const {
        QDir(observed).removeRecursively();
        QDir().mkpath(observed);
    }

    static QSet<QString> names(const QString& folder) {
        const QStringList list =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return QSet<QString>(list.begin(), list.end());
    }

    void waitFor(const bool& done) {
        while (!done)
            app->processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    QTemporaryDir directory;
    QString observed;
    int argc = 1;
    char name[16] = "fuzz";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<VRLDataModel> model;
    QSet<QString> beside;
    QSet<QString> besideInHome;
};

inline VRLFuzzSandbox& vrlFuzzSandbox() {
    static VRLFuzzSandbox instance;
    return instance;
}
