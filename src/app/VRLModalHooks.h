// VRLModalHooks.h
//
// Every modal question the app asks (alerts, the folder chooser) goes through here, so that tests
// can answer it: a test installs an answer before the action, and the dialog is then never shown.
// Without a hook the dialog runs modally as usual.
// Thread: main thread.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

class VRLModalHooks {
public:
    // Answers an alert instead of the user: gets the message box as it would be shown and returns
    // the button pressed (a QMessageBox::StandardButton, or the role of a custom button).
    using AlertAnswer = std::function<int(QMessageBox& alert)>;
    // Answers a folder chooser: gets its message and returns the folder chosen (null: cancelled).
    using FolderAnswer = std::function<QString(const QString& message)>;

    static void setAlertAnswer(AlertAnswer answer);
    static void setFolderAnswer(FolderAnswer answer);

    // Runs `alert` modally (or through the hook) and returns the button pressed.
    static int runAlert(QMessageBox& alert);
    // A modal folder chooser (folders only, new folders allowed) with `message`; null when cancelled.
    static QString chooseFolder(QWidget* parent, const QString& message);
};
