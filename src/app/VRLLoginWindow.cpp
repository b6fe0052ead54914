// VRLLoginWindow.cpp
//
// Thread: main thread.
#include "VRLLoginWindow.h"

#include "VRLAppDelegate.h"
#include "VRLDesktopServices.h"
#include "VRLModalHooks.h"
#include "VRLStatusImages.h"
#include "platform/VRLLocalization.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"
#include "settings/VRLSystemIntegration.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A bold label at 1.35 times the default point size, created without a parent; adding it to a
// layout gives it one.
QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Wrapping lets long localized text fit the window's fixed width.
QLabel* paragraph(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The three views go into the stack in the order that view() numbers them: 1 credentials, 2
// options, 3 existing folder.
VRLLoginWindow::VRLLoginWindow(VRLAppDelegate& delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), m_delegate(delegate) {
    setObjectName(QStringLiteral("VRLLoginWindow"));
    setWindowTitle(VRLLocalizedString("Sign in to %@")
                       .replace(QLatin1String("%@"), VRLSettingsFactory::appLocalizedTitle()));
    setWindowIcon(VRLStatusImages::icon(QStringLiteral("statusIdle")));
    setAttribute(Qt::WA_QuitOnClose, false); // quitting is decided below, not by Qt

    m_views = new QStackedWidget(this);
    m_loginCredentialsView = buildCredentialsView();
    m_loginOptionsView = buildOptionsView();
    m_loginExistingFolderView = buildExistingFolderView();
    m_views->addWidget(m_loginCredentialsView);
    m_views->addWidget(m_loginOptionsView);
    m_views->addWidget(m_loginExistingFolderView);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_views);
    // The window cannot be resized, so every view is laid out to fit 460 by 270.
    setFixedSize(460, 270);
    // The window opens on the credentials view; this first call shows it without a fade.
    setActiveView(1);
}

// Maps the view numbers used throughout this class to widgets; any other number gives null, which
// setActiveView takes as a request to ignore.
QWidget* VRLLoginWindow::view(int number) const {
    switch (number) {
    case 1:
        return m_loginCredentialsView;
    case 2:
        return m_loginOptionsView;
    case 3:
        return m_loginExistingFolderView;
    default:
        return nullptr;
    }
}

QWidget* VRLLoginWindow::buildCredentialsView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("loginCredentialsView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 28, 32, 24);
    auto* top = new QHBoxLayout;
    auto* logo = new QLabel;
    logo->setPixmap(VRLStatusImages::icon(QStringLiteral("statusIdle")).pixmap(48, 48));
    top->addWidget(logo);
    top->addWidget(heading(VRLLocalizedString("Sign in to %@")
                               .replace(QLatin1String("%@"), VRLSettingsFactory::appLocalizedTitle())),
                   1);
    layout->addLayout(top);
    layout->addSpacing(12);

    m_usernameField = new QLineEdit;
    m_usernameField->setObjectName(QStringLiteral("usernameField"));
    m_usernameField->setPlaceholderText(VRLLocalizedString("you@example.com"));
    m_passwordField = new QLineEdit;
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(VRLLocalizedString("E-mail:"), m_usernameField);
    form->addRow(VRLLocalizedString("Password:"), m_passwordField);
    layout->addLayout(form);
    layout->addStretch(1);

    m_progressIndicator = new QProgressBar;
    // A range of 0 to 0 makes the bar an indeterminate busy indicator rather than a percentage.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedSize(60, 12);
    // Hidden until setControlsEnabled(false) shows it while a sign-in is under way.
    m_progressIndicator->setVisible(false);
    m_registerButton = new QPushButton(VRLLocalizedString("Create an Account"));
    m_loginButton = new QPushButton(VRLLocalizedString("Log In"));
    // As the default button, Return presses it, but only once controlTextDidChange has enabled it.
    m_loginButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_registerButton);
    buttons->addStretch(1);
    buttons->addWidget(m_progressIndicator);
    buttons->addWidget(m_loginButton);
    layout->addLayout(buttons);

    // Each edit of either field recomputes whether Log In may be pressed.
    connect(m_usernameField, &QLineEdit::textChanged, this, &VRLLoginWindow::controlTextDidChange);
    connect(m_passwordField, &QLineEdit::textChanged, this, &VRLLoginWindow::controlTextDidChange);
    // Return in the e-mail field only moves on to the password field; it never signs in.
    connect(m_usernameField, &QLineEdit::returnPressed, m_passwordField, qOverload<>(&QWidget::setFocus));
    // Return in the password field signs in only when the button is enabled, so it does nothing
    // with an empty field or while a sign-in is running.
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] {
        if (m_loginButton->isEnabled()) login();
    });
    connect(m_loginButton, &QPushButton::clicked, this, &VRLLoginWindow::login);
    connect(m_registerButton, &QPushButton::clicked, this, &VRLLoginWindow::openRegistrationPage);
    return view;
}

QWidget* VRLLoginWindow::buildExistingFolderView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("loginExistingFolderView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->addWidget(heading(VRLLocalizedString("A Vorel folder already exists")));
    layout->addSpacing(8);
    layout->addWidget(paragraph(
        VRLLocalizedString("The folder \"Vorel\" in your home folder already holds files. You can merge "
                           "them with your account, or move the folder somewhere else as a backup and "
                           "start with an empty one.")));
    layout->addStretch(1);
    auto* back = new QPushButton(VRLLocalizedString("Back"));
    auto* backup = new QPushButton(VRLLocalizedString("Back Up..."));
    auto* merge = new QPushButton(VRLLocalizedString("Merge"));
    merge->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(backup);
    buttons->addWidget(merge);
    layout->addLayout(buttons);
    connect(back, &QPushButton::clicked, this, &VRLLoginWindow::goBackToLoginCredentials);
    connect(backup, &QPushButton::clicked, this, &VRLLoginWindow::backupExisting);
    connect(merge, &QPushButton::clicked, this, &VRLLoginWindow::mergeExisting);
    return view;
}

// Start at login and the sidebar item are checked at first; the desktop shortcut is not.
QWidget* VRLLoginWindow::buildOptionsView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("loginOptionsView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->addWidget(heading(VRLLocalizedString("You're all set")));
    layout->addSpacing(8);
    layout->addWidget(paragraph(
        VRLLocalizedString("Your files will be kept in the folder \"Vorel\" in your home folder.")));
    layout->addSpacing(8);
    m_optionStartAtLogin = new QCheckBox(VRLLocalizedString("Start Vorel when I log in"));
    m_optionAddToFinderSidebar =
        new QCheckBox(VRLLocalizedString("Add the Vorel folder to the file manager's sidebar"));
    m_optionAddShortcutToDesktop =
        new QCheckBox(VRLLocalizedString("Put a shortcut to the Vorel folder on the desktop"));
    m_optionStartAtLogin->setChecked(true);
    m_optionAddToFinderSidebar->setChecked(true);
    for (QCheckBox* option : {m_optionStartAtLogin, m_optionAddToFinderSidebar, m_optionAddShortcutToDesktop})
        layout->addWidget(option);
    layout->addStretch(1);
    auto* back = new QPushButton(VRLLocalizedString("Back"));
    auto* start = new QPushButton(VRLLocalizedString("Start Using Vorel"));
    start->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(start);
    layout->addLayout(buttons);
    connect(back, &QPushButton::clicked, this, &VRLLoginWindow::goBackToLoginCredentials);
    connect(start, &QPushButton::clicked, this, &VRLLoginWindow::startUsing);
    return view;
}

// --- Views and states -----------------------------------------------------------------------------

void VRLLoginWindow::setActiveView(int number) {
    // Only the requested view is enabled, so controls on the hidden views cannot react to keys; an
    // unknown number changes nothing.
    QWidget* requested = view(number);
    if (!requested) return;
    for (int other = 1; other <= 3; ++other)
        view(other)->setEnabled(other == number);
    // Returning to the credentials view re-enables its fields, but Log In stays off until the
    // fields are edited or controlTextDidChange runs.
    if (number == 1) {
        m_loginButton->setEnabled(false); // typing enables it again
        m_usernameField->setEnabled(true);
        m_passwordField->setEnabled(true);
        m_registerButton->setEnabled(true);
    }
    // Asking for the view already shown only re-applies the enabling above, with no switch and no
    // fade.
    if (number == m_activeView) return;
    m_views->setCurrentWidget(requested);
    // A visible switch fades the new view in from transparent to opaque over 250 ms; the animation
    // belongs to the effect and deletes itself when it stops.
    if (m_activeView != 0 && isVisible()) { // the first view appears without a fade
        auto* effect = new QGraphicsOpacityEffect(requested);
        requested->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(250);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        connect(fade, &QPropertyAnimation::finished, requested,
                [requested] { requested->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_activeView = number;
    // The e-mail field gets focus on every switch to the credentials view.
    if (number == 1) m_usernameField->setFocus();
}

void VRLLoginWindow::controlTextDidChange() {
    // Checks the raw text of both fields; login() trims only the e-mail address.
    m_loginButton->setEnabled(!m_usernameField->text().isEmpty() && !m_passwordField->text().isEmpty());
}

// Disables both fields and both buttons and shows the busy bar while a sign-in runs; enabling
// again turns Log In on regardless of the text, so callers recompute it where needed.
void VRLLoginWindow::setControlsEnabled(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_loginButton, m_usernameField, m_passwordField, m_registerButton})
        control->setEnabled(enabled);
    m_progressIndicator->setVisible(!enabled);
}

void VRLLoginWindow::showAlert(const QString& message, const QString& informative) {
    QMessageBox alert(this);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(message);
    alert.setInformativeText(informative);
    alert.setStandardButtons(QMessageBox::Ok);
    // The alert is run through VRLModalHooks, not by calling exec on it here.
    VRLModalHooks::runAlert(alert);
}

// --- Signing in -----------------------------------------------------------------------------------

void VRLLoginWindow::login() {
    // The controls are locked first, so a second press cannot start another sign-in before this
    // one ends.
    setControlsEnabled(false);
    const QString email = m_usernameField->text().trimmed();
    const QString password = m_passwordField->text();
    // The generation is captured so that a reply arriving after the window has closed (closeEvent
    // increments it) is ignored.
    const unsigned generation = m_signInGeneration;
    // Without a sign-in function the attempt fails at once through the normal failure path, which
    // unlocks the controls and shows the alert.
    if (!m_signIn) {
        failedGettingAccessToken(VRLError(QStringLiteral("VRLAuthorizerErrorDomain"), 0,
                                          QStringLiteral("Signing in is not available in this build")));
        return;
    }
    m_signIn(
        email, password,
        [this, generation, email, password](const QString& tokenDescription) {
            // Email and password are captured by value so they are stored exactly as sent, even if
            // the fields change during the sign-in.
            if (generation == m_signInGeneration) didGetAccessToken(email, password, tokenDescription);
        },
        [this, generation](const VRLError& error) {
            if (generation == m_signInGeneration) failedGettingAccessToken(error);
        });
}

void VRLLoginWindow::didGetAccessToken(const QString& email, const QString& password,
                                       const QString& tokenDescription) {
    // On success the e-mail address and password are stored in settings before the folder is
    // chosen.
    VRLLog("Got token: %s", tokenDescription);
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setUserEmail(email);
    settings.setUserPassword(password);
    setControlsEnabled(true);
    // Clearing emits textChanged, which turns Log In off again until a password is typed.
    m_passwordField->clear();
    setObservedFolder();
}

void VRLLoginWindow::failedGettingAccessToken(const VRLError& error) {
    // The error goes to the log only; the user sees a generic message.
    VRLLog("Error :: %s", error);
    setControlsEnabled(true);
    // Recomputes Log In from the field contents, since setControlsEnabled(true) enabled it
    // unconditionally.
    controlTextDidChange();
    showAlert(VRLLocalizedString("Could not login"), VRLLocalizedString("Please try again."));
}

void VRLLoginWindow::openRegistrationPage() {
    VRLDesktopServices::sharedInstance().openURL(VRLSettingsFactory::registrationURL());
}

// --- The observed folder --------------------------------------------------------------------------

void VRLLoginWindow::setObservedFolder() {
    const QString home = QDir::homePath();
    // With no usable home folder the window stays on the credentials view, with the e-mail address
    // and password already stored.
    if (home.isEmpty() || !QFileInfo(home).isDir()) {
        VRLLog("Error finding parent URL :: %s", home);
        return;
    }
    const QUrl candidate = VRLSettingsFactory::observedURLInParentURL(QUrl::fromLocalFile(home));
    bool hasContent = false;
    const QString path = candidate.toLocalFile();
    if (QFileInfo(path).isDir()) {
        // An unreadable folder is logged and treated as empty, so the flow continues to the
        // options view rather than the existing-folder view.
        if (!QFileInfo(path).isReadable()) {
            VRLLog("Error enumerating url %s :: %s", candidate, QStringLiteral("Permission denied"));
        } else {
            // Direct children only, hidden entries skipped: a folder holding only hidden files
            // is adopted silently.
            QDirIterator children(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            // hasNext is true when at least one entry other than . and .. exists; hidden entries
            // are not listed because QDir::Hidden is not among the filters.
            hasContent = children.hasNext();
        }
    }
    // The candidate is stored before the choice, so Merge and Back Up both act on it; view 3 asks
    // about existing files, view 2 goes straight to the options.
    VRLSettingsFactory::sharedInstance().setObservedURL(candidate);
    setActiveView(hasContent ? 3 : 2);
}

// Undoes what the sign-in stored for the e-mail address and the folder, then shows the credentials
// view; the password field was cleared on success, so Log In stays off until it is retyped.
void VRLLoginWindow::goBackToLoginCredentials() {
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setUserEmail(QString());
    settings.setObservedURL(QUrl());
    setActiveView(1);
    controlTextDidChange();
}

void VRLLoginWindow::mergeExisting() {
    // Merging keeps the folder's content where it is and moves on to the options.
    setActiveView(2);
}

void VRLLoginWindow::backupExisting() {
    chooseBackupFolder();
}

void VRLLoginWindow::chooseBackupFolder() {
    const QString message =
        VRLLocalizedString("Choose a folder to backup your files to. A folder named 'Vorel' will "
                           "be created under the chosen location");
    // Asks again until the user cancels or picks a place where the destination name is free.
    for (;;) {
        const QString chosen = VRLModalHooks::chooseFolder(this, message);
        if (chosen.isEmpty()) return; // cancelled: the existing-folder view stays
        const QUrl destination = VRLSettingsFactory::observedURLInParentURL(QUrl::fromLocalFile(chosen));
        // exists follows symlinks and is false for a dangling link, so isSymLink is checked too,
        // lest the rename replace a link.
        if (QFileInfo::exists(destination.toLocalFile()) ||
            QFileInfo(destination.toLocalFile()).isSymLink()) {
            showAlert(VRLLocalizedString("A folder named 'Vorel' already exists under the chosen folder"),
                      VRLLocalizedString("Please choose a different location."));
            continue;
        }
        // If the move fails, the alert has been shown and the window stays on the existing-folder
        // view.
        if (backupExistingFolderToFolder(destination)) setActiveView(2);
        return;
    }
}

bool VRLLoginWindow::backupExistingFolderToFolder(const QUrl& destination) {
    auto& settings = VRLSettingsFactory::sharedInstance();
    const QUrl source = settings.observedURL();
    const QString from = source.toLocalFile();
    const QString to = destination.toLocalFile();
    // One rename: the folder moves whole or not at all (a move onto another file system fails
    // here rather than leaving half a copy behind).
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        // errno is read right away, before logging can change it.
        const int code = errno;
        VRLLog("Error moving %s to %s :: %s", source, destination,
               QString::fromLocal8Bit(std::strerror(code)));
        showAlert(VRLLocalizedString("Could not backup files"), VRLLocalizedString("Please try again."));
        return false;
    }
    VRLLog("Moved %s to %s", source, destination);
    // The folder is made anew at this place when the agent starts.
    settings.setObservedURL(source);
    return true;
}

// --- Finishing ------------------------------------------------------------------------------------

void VRLLoginWindow::startUsing() {
    closeAndSetupAgent();
}

void VRLLoginWindow::closeAndSetupAgent() {
    // The agent is set up before the integrations, which then receive the stored observed URL,
    // after any backup.
    m_delegate.setupAgent();
    const QUrl observed = VRLSettingsFactory::sharedInstance().observedURL();
    // An option must be both checked and enabled to take effect.
    if (m_optionAddToFinderSidebar->isChecked() && m_optionAddToFinderSidebar->isEnabled())
        VRLSystemIntegration::addFinderSidebarItem(observed);
    if (m_optionAddShortcutToDesktop->isChecked() && m_optionAddShortcutToDesktop->isEnabled())
        VRLSystemIntegration::addDesktopShortcut(observed);
    // Start at login is written either way, so unchecking it turns it off.
    VRLSystemIntegration::setStartAtLogin(m_optionStartAtLogin->checkState() == Qt::Checked);
    // Closing runs closeEvent, which resets the window to the credentials view.
    close();
}

void VRLLoginWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Raising the generation makes any pending sign-in callback from login() return without
    // acting.
    ++m_signInGeneration; // no longer listening to a sign-in still under way
    // The window is put back to its starting state, so reopening it shows an unlocked credentials
    // view.
    setControlsEnabled(true);
    setActiveView(1);
    // The app quits when no credentials are stored or when no status menu is shown, since
    // otherwise nothing would remain on screen.
    if (!VRLSettingsFactory::sharedInstance().hasUserCredentials() || !m_delegate.isShowingStatusMenu())
        m_delegate.quitApp();
}
