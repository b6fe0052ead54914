// VRLGuiTestSupport.h
//
// Helpers of the GUI tests: a recorder of what the app asks of the desktop, and answering modal
// dialogs through the app's hooks.
// Thread: main thread of the test executable.
#pragma once

#include "VRLDesktopServices.h"
#include "VRLModalHooks.h"
#include "VRLTestSupport.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

// Records every request to the desktop while it lives.
struct DesktopRecorder {
    struct Request {
        QString what;
        QUrl url;
        QString text;
    };
    DesktopRecorder() {
        VRLDesktopServices::setTestRecorder(
            [this](const QString& what, const QUrl& url, const QString& text) {
                requests.append({what, url, text});
            });
    }
    ~DesktopRecorder() { VRLDesktopServices::setTestRecorder({}); }
    QList<Request> requests;
};

// Answers every alert with `button` and records the alerts' texts while it lives.
struct AlertAnswerer {
    explicit AlertAnswerer(int button) {
        VRLModalHooks::setAlertAnswer([this, button](QMessageBox& alert) {
            texts.append(alert.text());
            informative.append(alert.informativeText());
            defaults.append(alert.defaultButton() ? alert.defaultButton()->text() : QString());
            return next.isEmpty() ? button : next.takeFirst();
        });
    }
    ~AlertAnswerer() { VRLModalHooks::setAlertAnswer({}); }
    QStringList texts;
    QStringList informative;
    QStringList defaults;
    QList<int> next; // answers to give first, in order
};
