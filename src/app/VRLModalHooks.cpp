// VRLModalHooks.cpp
//
// Thread: main thread.
#include "VRLModalHooks.h"

#include <QFileDialog>

namespace {
// Each hook is a function-local static, created on first use and kept for the rest of the run
// until replaced; an empty function means no hook.
VRLModalHooks::AlertAnswer& alertHook() {
    static VRLModalHooks::AlertAnswer hook;
    return hook;
}
VRLModalHooks::FolderAnswer& folderHook() {
    static VRLModalHooks::FolderAnswer hook;
    return hook;
}
} // namespace

void VRLModalHooks::setAlertAnswer(AlertAnswer answer) {
    alertHook() = std::move(answer);
}

void VRLModalHooks::setFolderAnswer(FolderAnswer answer) {
    folderHook() = std::move(answer);
}

int VRLModalHooks::runAlert(QMessageBox& alert) {
    // An installed hook answers in place of the user, and the box is never shown.
    if (alertHook()) return alertHook()(alert);
    return alert.exec();
}

QString VRLModalHooks::chooseFolder(QWidget* parent, const QString& message) {
    if (folderHook()) return folderHook()(message);
    QFileDialog chooser(parent, message);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    chooser.setLabelText(QFileDialog::Accept, QFileDialog::tr("Choose"));
    // Cancelling, or accepting with nothing selected, returns a null string, the same value a
    // folder hook returns for a cancel.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
    return chooser.selectedFiles().constFirst();
}
