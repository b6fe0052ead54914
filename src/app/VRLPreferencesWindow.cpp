// VRLPreferencesWindow.cpp
//
// Thread: main thread.
#include "VRLPreferencesWindow.h"

#include "VRLDesktopServices.h"
#include "VRLModalHooks.h"
#include "platform/VRLLocalization.h"
#include "settings/VRLSettingsFactory.h"
#include "settings/VRLSystemIntegration.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Both panes get this fixed width, so switching panes changes only the window's height.
constexpr int kPaneWidth = 480;

// Uses the desktop theme's icon of that name when there is one, and otherwise the style's standard
// pixmap, so the toolbar has icons on any platform.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback, QStyle* style) {
    return QIcon::fromTheme(QString::fromLatin1(name), style->standardIcon(fallback));
}

} // namespace

VRLPreferencesWindow::VRLPreferencesWindow(std::function<void()> logout, QWidget* parent)
    : QMainWindow(parent), m_logout(std::move(logout)) {
    setObjectName(QStringLiteral("VRLPreferencesWindow"));
    // Closing the preferences does not count as closing the last window, so it does not quit the
    // application.
    setAttribute(Qt::WA_QuitOnClose, false);

    QToolBar* toolbar = addToolBar(QStringLiteral("org.vorel.agent.preferences.toolbar"));
    m_toolbar = toolbar;
    toolbar->setObjectName(QStringLiteral("org.vorel.agent.preferences.toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(32, 32));
    toolbar->toggleViewAction()->setEnabled(false); // not customisable: no context menu to hide it
    setContextMenuPolicy(Qt::NoContextMenu);
    // The group is exclusive by default, so checking one toolbar item unchecks the other, and the
    // checked item marks the shown pane.
    auto* items = new QActionGroup(this);
    m_view1Item = toolbar->addAction(themeIcon("preferences-system", QStyle::SP_ComputerIcon, style()),
                                     VRLLocalizedString("General"));
    m_view1Item->setObjectName(QStringLiteral("View1ItemIdentifier"));
    m_view2Item =
        toolbar->addAction(themeIcon("preferences-other", QStyle::SP_FileDialogDetailedView, style()),
                           VRLLocalizedString("Advanced"));
    m_view2Item->setObjectName(QStringLiteral("View2ItemIdentifier"));
    for (QAction* item : {m_view1Item, m_view2Item}) {
        item->setCheckable(true);
        items->addAction(item);
    }
    connect(m_view1Item, &QAction::triggered, this, [this] { changePanes(0); });
    connect(m_view2Item, &QAction::triggered, this, [this] { changePanes(1); });

    // The panes are built without a parent; changePanes puts the one to show into m_contentView.
    m_view1 = buildGeneralPane();
    m_view2 = buildAdvancedPane();
    m_contentView = new QWidget(this);
    setCentralWidget(m_contentView);

    // Figures the service reports arrive from other threads: the context object (this window)
    // moves each reaction to the main thread.
    auto& settings = VRLSettingsFactory::sharedInstance();
    connect(&settings, &VRLSettingsFactory::userEmailChanged, this,
            [this] { updateUserEmail(VRLSettingsFactory::sharedInstance().userEmail()); });
    connect(&settings, &VRLSettingsFactory::spaceUsedChanged, this, [this] { updateDiskSpaceUsage(); });
    connect(&settings, &VRLSettingsFactory::spaceQuotaChanged, this, [this] { updateDiskSpaceUsage(); });
    connect(&settings, &VRLSettingsFactory::startAtLoginChanged, this, [this] { updateStartAtLogin(); });

    setWindowTitle(VRLLocalizedString("General"));
    m_view1Item->setChecked(true);
    changePanes(-1); // the first pane, without a new title
    // Runs last, after the panes exist and the window size is fixed, because it fills the controls
    // and centres the window by its final size.
    prepareForShowing();
}

QWidget* VRLPreferencesWindow::buildGeneralPane() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("view1"));
    auto* form = new QFormLayout(pane);
    form->setContentsMargins(24, 20, 24, 20);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_loggedInEmailLabel = new QLabel;
    m_loggedInEmailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(VRLLocalizedString("Account:"), m_loggedInEmailLabel);
    m_usedSpaceLabel = new QLabel;
    form->addRow(VRLLocalizedString("Space used:"), m_usedSpaceLabel);

    m_logoutButton = new QPushButton(VRLLocalizedString("Log Out..."));
    m_getMoreSpaceButton = new QPushButton(VRLLocalizedString("Get More Space"));
    m_progressIndicator = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator with no value; it stays hidden until
    // setControlsEnabled(false).
    m_progressIndicator->setRange(0, 0); // busy
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedSize(60, 12);
    m_progressIndicator->setVisible(false);
    auto* accountButtons = new QHBoxLayout;
    accountButtons->addWidget(m_logoutButton);
    accountButtons->addWidget(m_getMoreSpaceButton);
    accountButtons->addWidget(m_progressIndicator);
    accountButtons->addStretch(1);
    form->addRow(QString(), accountButtons);
    connect(m_logoutButton, &QPushButton::clicked, this, &VRLPreferencesWindow::doLogout);
    connect(m_getMoreSpaceButton, &QPushButton::clicked, this, &VRLPreferencesWindow::getMoreSpace);

    m_notificationPopUpButton = new QComboBox;
    // The item data 0, 1 and 2 is the notification type stored in the settings; prepareForShowing
    // selects an item by this data, and a choice writes it back.
    m_notificationPopUpButton->addItem(VRLLocalizedString("Don't show notifications"), 0);
    m_notificationPopUpButton->addItem(VRLLocalizedString("Show Vorel bubbles"), 1);
    m_notificationPopUpButton->addItem(VRLLocalizedString("Use desktop notifications"), 2);
    form->addRow(VRLLocalizedString("Notifications:"), m_notificationPopUpButton);
    // activated fires only on a user's choice, not when prepareForShowing sets the index, so
    // refilling the controls writes nothing back.
    connect(m_notificationPopUpButton, &QComboBox::activated, this,
            &VRLPreferencesWindow::notificationSelectionChanged);

    m_startAtLoginCheckbox = new QCheckBox(VRLLocalizedString("Start Vorel when I log in"));
    form->addRow(QString(), m_startAtLoginCheckbox);
    // Unlike toggled, clicked is not sent by setChecked, so updating the checkbox from the store
    // does not call the system integration again.
    connect(m_startAtLoginCheckbox, &QCheckBox::clicked, this, &VRLPreferencesWindow::startAtLoginChanged);

    // Fixing the pane at its size hint lets changePanes size the window from pane->size().
    pane->setFixedSize(kPaneWidth, pane->sizeHint().height());
    return pane;
}

QWidget* VRLPreferencesWindow::buildAdvancedPane() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("view2"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);
    auto* heading = new QLabel(VRLLocalizedString("Bandwidth:"));
    layout->addWidget(heading);

    m_bandwidthLimitMatrix = new QButtonGroup(pane);
    auto* unlimited = new QRadioButton(VRLLocalizedString("Don't limit"));
    auto* limited = new QRadioButton(VRLLocalizedString("Limit to"));
    // The ids 1 (no limit) and 2 (limit) are the tags that bandwidthRadio takes and that checkedId
    // returns.
    m_bandwidthLimitMatrix->addButton(unlimited, 1);
    m_bandwidthLimitMatrix->addButton(limited, 2);
    layout->addWidget(unlimited);

    m_bandwidthLimitValueField = new QLineEdit;
    m_bandwidthLimitValueField->setObjectName(QStringLiteral("bandwidthLimitValueField"));
    m_bandwidthLimitValueField->setAlignment(Qt::AlignRight);
    m_bandwidthLimitValueField->setFixedWidth(80);
    m_stepperUp = new QToolButton;
    m_stepperUp->setArrowType(Qt::UpArrow);
    m_stepperDown = new QToolButton;
    m_stepperDown->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_stepperUp, m_stepperDown}) {
        button->setFixedSize(18, 12);
        // While an arrow is held, auto-repeat sends clicked again and again, each time a step of
        // 1.
        button->setAutoRepeat(true);
    }
    auto* stepper = new QVBoxLayout;
    stepper->setSpacing(0);
    stepper->addWidget(m_stepperUp);
    stepper->addWidget(m_stepperDown);
    auto* row = new QHBoxLayout;
    row->addWidget(limited);
    row->addWidget(m_bandwidthLimitValueField);
    row->addLayout(stepper);
    row->addWidget(new QLabel(VRLLocalizedString("KB/s")));
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    connect(m_bandwidthLimitMatrix, &QButtonGroup::idClicked, this,
            &VRLPreferencesWindow::bandwidthMatrixChanged);
    // editingFinished comes on Return or when the field loses focus; invalid text then raises an
    // alert in bandwidthLimitValueChanged.
    connect(m_bandwidthLimitValueField, &QLineEdit::editingFinished, this,
            &VRLPreferencesWindow::bandwidthLimitValueChanged);
    connect(m_stepperUp, &QToolButton::clicked, this, [this] { stepBandwidthLimit(1); });
    connect(m_stepperDown, &QToolButton::clicked, this, [this] { stepBandwidthLimit(-1); });

    // The pane is at least 150 points high, even when its controls need less.
    pane->setFixedSize(kPaneWidth, std::max(150, pane->sizeHint().height()));
    return pane;
}

QRadioButton* VRLPreferencesWindow::bandwidthRadio(int tag) const {
    return qobject_cast<QRadioButton*>(m_bandwidthLimitMatrix->button(tag));
}

void VRLPreferencesWindow::prepareForShowing() {
    auto& settings = VRLSettingsFactory::sharedInstance();
    updateUserEmail(settings.userEmail());
    updateDiskSpaceUsage();
    updateStartAtLogin();
    // Log-out and Get More Space are usable only while the store holds credentials.
    const bool signedIn = settings.hasUserCredentials();
    m_logoutButton->setEnabled(signedIn);
    m_getMoreSpaceButton->setEnabled(signedIn);
    // findData returns −1 for a stored type with no matching item, which leaves the box with no
    // selection.
    const int index = m_notificationPopUpButton->findData(settings.userNotificationType());
    m_notificationPopUpButton->setCurrentIndex(index);
    const bool limiting = settings.isLimitingBandwidth();
    // Exactly one radio button follows the stored flag; the field and the stepper are enabled only
    // while limiting.
    bandwidthRadio(limiting ? 2 : 1)->setChecked(true);
    showBandwidthLimit();
    m_bandwidthLimitValueField->setEnabled(limiting);
    m_stepperUp->setEnabled(limiting);
    m_stepperDown->setEnabled(limiting);
    // Centring uses the window's current geometry, so the shown pane's size decides where the
    // window lands; without a primary screen the window stays where it was.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void VRLPreferencesWindow::changePanes(int tag) {
    QWidget* pane = m_view1;
    if (tag == 1) {
        setWindowTitle(VRLLocalizedString("Advanced"));
        pane = m_view2;
    } else if (tag == 0) {
        setWindowTitle(VRLLocalizedString("General"));
    }
    (tag == 1 ? m_view2Item : m_view1Item)->setChecked(true);
    m_currentPane = pane == m_view2 ? 1 : 0;

    // Resizing a top-level window keeps its top-left corner: the top edge stays where it is.
    if (QWidget* shown = m_contentView->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (shown != pane) {
            shown->hide();
            shown->setParent(nullptr);
        }
    pane->setParent(m_contentView);
    pane->move(0, 0);
    pane->show();
    // The window is fixed to the pane's width (480) and to the pane's height plus the toolbar's
    // hinted height, so it cannot be resized by hand.
    m_contentView->setFixedSize(pane->size());
    setFixedSize(pane->width(), pane->height() + m_toolbar->sizeHint().height());
}

void VRLPreferencesWindow::updateUserEmail(const QString& email) {
    // An empty address stands for no signed-in user.
    m_loggedInEmailLabel->setText(email.isEmpty() ? VRLLocalizedString("(Not logged in)") : email);
}

void VRLPreferencesWindow::updateDiskSpaceUsage() {
    m_usedSpaceLabel->setText(VRLSettingsFactory::sharedInstance().usedDiskSpaceDisplayString());
}

void VRLPreferencesWindow::updateStartAtLogin() {
    m_startAtLoginCheckbox->setChecked(VRLSettingsFactory::sharedInstance().startAtLogin());
}

// The field shows the store's value, not what was typed.
void VRLPreferencesWindow::showBandwidthLimit() {
    m_bandwidthLimitValueField->setText(
        QString::number(VRLSettingsFactory::sharedInstance().bandwidthLimit()));
}

void VRLPreferencesWindow::setControlsEnabled(bool enabled) {
    // Only visibility changes; the bar's 0..0 range keeps it animating whenever it is shown.
    m_progressIndicator->setVisible(!enabled);
}

void VRLPreferencesWindow::notificationSelectionChanged() {
    VRLSettingsFactory::sharedInstance().setUserNotificationType(
        m_notificationPopUpButton->currentData().toInt());
}

void VRLPreferencesWindow::startAtLoginChanged() {
    // Writes through the system integration rather than the store; the checkbox is refreshed from
    // the store when its startAtLoginChanged signal arrives.
    VRLSystemIntegration::setStartAtLogin(m_startAtLoginCheckbox->checkState() == Qt::Checked);
}

void VRLPreferencesWindow::bandwidthMatrixChanged() {
    // Id 2 is "Limit to"; the flag is stored first, and then the field and the stepper follow it.
    const bool limiting = m_bandwidthLimitMatrix->checkedId() == 2;
    VRLSettingsFactory::sharedInstance().setIsLimitingBandwidth(limiting);
    m_bandwidthLimitValueField->setEnabled(limiting);
    m_stepperUp->setEnabled(limiting);
    m_stepperDown->setEnabled(limiting);
}

void VRLPreferencesWindow::bandwidthLimitValueChanged() {
    auto& settings = VRLSettingsFactory::sharedInstance();
    bool ok = false;
    // Surrounding spaces are trimmed. Example: " 250 " stores 250, while "abc", "0" or "1000001"
    // raise the alert and leave the stored limit unchanged.
    const qint64 value = m_bandwidthLimitValueField->text().trimmed().toLongLong(&ok);
    if (!ok || value < kMinimumLimit || value > kMaximumLimit) {
        QMessageBox alert(this);
        alert.setIcon(QMessageBox::Warning);
        alert.setText(VRLLocalizedString("Error"));
        alert.setInformativeText(
            VRLLocalizedString("Please enter a whole number of kilobytes per second from %1 to %2.")
                .arg(kMinimumLimit)
                .arg(kMaximumLimit));
        alert.setStandardButtons(QMessageBox::Ok);
        // The field shows the stored limit again before the question, so that closing the alert
        // (which finishes editing once more) does not ask twice.
        showBandwidthLimit();
        VRLModalHooks::runAlert(alert);
        return;
    }
    settings.setBandwidthLimit(value);
    // The field is refilled from the store, so typing "0250" shows 250.
    showBandwidthLimit();
}

void VRLPreferencesWindow::stepBandwidthLimit(int delta) {
    auto& settings = VRLSettingsFactory::sharedInstance();
    // Example: at a stored limit of 1000000 the up arrow keeps 1000000, and at 1 the down arrow
    // keeps 1.
    const qint64 value = std::clamp<qint64>(settings.bandwidthLimit() + delta, kMinimumLimit, kMaximumLimit);
    settings.setBandwidthLimit(value);
    showBandwidthLimit();
}

void VRLPreferencesWindow::getMoreSpace() {
    VRLDesktopServices::sharedInstance().openURL(VRLSettingsFactory::getMoreSpaceURL());
}

void VRLPreferencesWindow::doLogout() {
    QMessageBox alert(this);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(VRLLocalizedString("Are you sure you want to log out?"));
    alert.setInformativeText(
        VRLLocalizedString("This will erase all of your stored information and cannot be "
                           "undone.\nYour downloaded files will not be erased"));
    alert.setStandardButtons(QMessageBox::Cancel | QMessageBox::Ok);
    alert.button(QMessageBox::Cancel)->setText(VRLLocalizedString("Cancel"));
    alert.button(QMessageBox::Ok)->setText(VRLLocalizedString("OK"));
    // Escape also answers Cancel, so only an explicit OK goes on; any other answer, including a
    // hook's, returns without logging out.
    alert.setDefaultButton(QMessageBox::Cancel); // Return answers "Cancel"
    alert.setEscapeButton(QMessageBox::Cancel);
    if (VRLModalHooks::runAlert(alert) != QMessageBox::Ok) return;
    // The busy indicator runs while the log-out proceeds; if no log-out function was given, only
    // the indicator starts.
    setControlsEnabled(false);
    if (m_logout) m_logout();
}
