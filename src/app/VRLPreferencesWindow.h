// VRLPreferencesWindow.h
//
// The preferences window: a "General" pane (account e-mail, used space, log-out, get more space,
// notification type, start at login) and an "Advanced" pane (bandwidth limit), switched from the
// toolbar. It reads and writes only the settings store and the system integration, follows the
// store's change signals while open, and logs out through the function it is given.
// Thread: main thread; settings changes from other threads are moved here.
#pragma once

#include <QMainWindow>

#include <functional>

class QAction;
class QButtonGroup;
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolBar;
class QToolButton;

class VRLPreferencesWindow : public QMainWindow {
    Q_OBJECT
public:
    // `logout` runs the agent's log-out (VRLAgent::logout through the application delegate).
    explicit VRLPreferencesWindow(std::function<void()> logout, QWidget* parent = nullptr);

    // Refills the controls from the settings store and centres the window; called before each showing.
    void prepareForShowing();
    // Only the progress indicator: stopped when enabling, running when disabling.
    void setControlsEnabled(bool enabled);

    // Tag 0 "General", 1 "Advanced"; any other tag shows "General" without a new title.
    void changePanes(int tag);
    int currentPane() const { return m_currentPane; }

    // The controls, for tests and screenshots.
    QLabel* loggedInEmailLabel() const { return m_loggedInEmailLabel; }
    QLabel* usedSpaceLabel() const { return m_usedSpaceLabel; }
    QPushButton* logoutButton() const { return m_logoutButton; }
    QPushButton* getMoreSpaceButton() const { return m_getMoreSpaceButton; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QComboBox* notificationPopUpButton() const { return m_notificationPopUpButton; }
    QCheckBox* startAtLoginCheckbox() const { return m_startAtLoginCheckbox; }
    QRadioButton* bandwidthRadio(int tag) const;
    QLineEdit* bandwidthLimitValueField() const { return m_bandwidthLimitValueField; }
    QToolButton* bandwidthStepper(bool up) const { return up ? m_stepperUp : m_stepperDown; }
    QAction* toolbarItem(int tag) const { return tag == 1 ? m_view2Item : m_view1Item; }

    // The range the value field accepts, in kilobytes per second.
    static constexpr int kMinimumLimit = 1;
    static constexpr int kMaximumLimit = 1000000;

private:
    QWidget* buildGeneralPane();
    QWidget* buildAdvancedPane();
    void updateUserEmail(const QString& email);
    void updateDiskSpaceUsage();
    void updateStartAtLogin();
    void showBandwidthLimit();
    void doLogout();
    void getMoreSpace();
    void notificationSelectionChanged();
    void startAtLoginChanged();
    void bandwidthMatrixChanged();
    void bandwidthLimitValueChanged();
    void stepBandwidthLimit(int delta);

    std::function<void()> m_logout;
    QWidget* m_view1 = nullptr;
    QWidget* m_view2 = nullptr;
    QWidget* m_contentView = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_view1Item = nullptr;
    QAction* m_view2Item = nullptr;
    int m_currentPane = 0;

    QLabel* m_loggedInEmailLabel = nullptr;
    QLabel* m_usedSpaceLabel = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QPushButton* m_getMoreSpaceButton = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QComboBox* m_notificationPopUpButton = nullptr;
    QCheckBox* m_startAtLoginCheckbox = nullptr;
    QButtonGroup* m_bandwidthLimitMatrix = nullptr;
    QLineEdit* m_bandwidthLimitValueField = nullptr;
    QToolButton* m_stepperUp = nullptr;
    QToolButton* m_stepperDown = nullptr;
};
