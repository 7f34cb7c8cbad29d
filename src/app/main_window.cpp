// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's frame: its controls and menu, the start-up order, and the
// ways it closes.
#include "app/main_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/device_list_model.h"
#include "platform/window_memory.h"
#include "protocol/management_socket.h"

using quorwin::platform::FindControl;

namespace {

constexpr Qt::WindowFlags kMainWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

COrvandelDlg::COrvandelDlg(quorwin::Session& session, quorwin::MessageSink* messages, QWidget* parent)
    : QDialog(parent, kMainWindowFlags), m_session(session), m_messagesOverride(messages) {
    setWindowTitle(QStringLiteral("Quorwin Discovery"));
    m_hIcon = ApplicationIcon();

    m_client = new QWidget(this);
    const quorwin::platform::ControlBuilder controls(m_client);
    m_units = controls.Units();
    CreateMenu();
    CreateControls(controls);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(m_menuBar);
    layout->addWidget(m_client);

    // The template gives the client area; the menu bar comes on top of it.
    const QSize client = m_units.Size(kMainDialogWidthDu, kMainDialogHeightDu);
    resize(client.width(), client.height() + m_menuBar->sizeHint().height());
}

COrvandelDlg::~COrvandelDlg() {
    // The socket itself stays as the closing path left it; only the notifier
    // (a child) must not outlive a descriptor it watches.
    delete m_socketNotifier;
    m_socketNotifier = nullptr;
}

void COrvandelDlg::CreateMenu() {
    m_menuBar = new QMenuBar(this);
    QMenu* file = m_menuBar->addMenu(QStringLiteral("File"));
    // Exit stays the menu's last item, as in every desktop program.
    QAction* export_list = file->addAction(QStringLiteral("&Export List\u2026"));
    export_list->setObjectName(QString::number(ID_FILE_EXPORT_LIST));
    export_list->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    export_list->setShortcutContext(Qt::WindowShortcut);
    connect(export_list, &QAction::triggered, this, &COrvandelDlg::OnExportList);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QString::number(ID_FILE_EXIT));
    connect(exit, &QAction::triggered, this, &COrvandelDlg::OnFileExit);
    QMenu* help = m_menuBar->addMenu(QStringLiteral("Help"));
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QString::number(ID_HELP_ABOUT));
    connect(about, &QAction::triggered, this, &COrvandelDlg::OnHelpAbout);
}

void COrvandelDlg::CreateControls(const quorwin::platform::ControlBuilder& c) {
    // Created in template order, which is also the tab order.
    connect(c.Button(IDC_EXIT, QStringLiteral("Exit"), {320, 266, 70, 12}), &QPushButton::clicked, this,
            &COrvandelDlg::OnExit);

    // The rows (columns come with a good start-up), and what the list shows
    // of them: those that pass the filter, in the rows' own order (the list
    // sorts its rows itself, byte-wise).
    m_rows = new DeviceListModel(this);
    m_shownRows = new QSortFilterProxyModel(this);
    m_shownRows->setSourceModel(m_rows);
    m_shownRows->setFilterKeyColumn(-1);  // any column
    m_shownRows->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_listDevices = c.Add<QTreeView>(IDC_DEVICE_LIST, {20, 11, 364, 186});
    m_listDevices->setModel(m_shownRows);
    m_listDevices->setRootIsDecorated(false);
    m_listDevices->setItemsExpandable(false);
    m_listDevices->setUniformRowHeights(true);
    m_listDevices->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listDevices->setAllColumnsShowFocus(true);
    m_listDevices->setSortingEnabled(false);
    m_listDevices->header()->setStretchLastSection(false);
    m_listDevices->header()->setSectionsClickable(true);
    m_listDevices->header()->setSectionsMovable(false);
    connect(m_listDevices->header(), &QHeaderView::sectionClicked, this, &COrvandelDlg::OnColumnClickDeviceList);
    m_noReplyHint = new QLabel(m_listDevices->viewport());
    m_noReplyHint->setObjectName(QStringLiteral("noReplyHint"));
    m_noReplyHint->setWordWrap(true);
    m_noReplyHint->setAlignment(Qt::AlignCenter);
    m_noReplyHint->setTextFormat(Qt::PlainText);
    m_noReplyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_noReplyHint->setForegroundRole(QPalette::PlaceholderText);
    m_noReplyHint->hide();
    m_listDevices->viewport()->installEventFilter(this);
    m_noReplyTimer = new QTimer(this);
    m_noReplyTimer->setSingleShot(true);
    connect(m_noReplyTimer, &QTimer::timeout, this, &COrvandelDlg::ShowNoReplyHint);
    m_paintRelease = new QTimer(this);
    m_paintRelease->setSingleShot(true);
    m_paintRelease->setTimerType(Qt::PreciseTimer);
    m_paintRelease->setInterval(2);
    connect(m_paintRelease, &QTimer::timeout, this, &COrvandelDlg::ReleaseListPaint);
    // Mouse clicks only: keyboard moves of the selection do not emit these.
    connect(m_listDevices, &QAbstractItemView::clicked, this, &COrvandelDlg::OnClickDeviceList);
    connect(m_listDevices, &QAbstractItemView::doubleClicked, this, &COrvandelDlg::OnDblClickDeviceList);

    c.FrameOver(IDC_GROUP_DEVICE_LIST, QStringLiteral("Device List"), {7, 1, 390, 224});
    connect(c.Button(IDC_DISCOVER, QStringLiteral("Discover"), {320, 205, 70, 12}), &QPushButton::clicked, this,
            &COrvandelDlg::OnDiscover);
    c.FrameOver(IDC_GROUP_DEVICE_SETTING, QStringLiteral("Device Setting"), {7, 231, 390, 31});
    connect(c.Button(IDC_CONFIGURATION_SETTING, QStringLiteral("Configuration Setting"), {14, 243, 70, 12}),
            &QPushButton::clicked, this, &COrvandelDlg::OnConfigurationSetting);
    connect(c.Button(IDC_PASSWORD_CHANGE, QStringLiteral("Password Change"), {116, 243, 70, 12}),
            &QPushButton::clicked, this, &COrvandelDlg::OnPasswordChange);
    connect(c.Button(IDC_WEB_ACCESS, QStringLiteral("Web Access"), {219, 243, 70, 12}), &QPushButton::clicked, this,
            &COrvandelDlg::OnWebAccess);
    connect(c.Button(IDC_FIRMWARE_UPGRADE, QStringLiteral("Firmware Upgrade"), {320, 243, 70, 12}),
            &QPushButton::clicked, this, &COrvandelDlg::OnFirmwareUpgrade);
    connect(c.Button(IDC_DHCP_REFRESH, QStringLiteral("DHCP Refresh"), {244, 205, 70, 12}), &QPushButton::clicked,
            this, &COrvandelDlg::OnDhcpRefresh);
    CreateListActions();
}

QPushButton* COrvandelDlg::Button(int id) const { return FindControl<QPushButton>(m_client, id); }

bool COrvandelDlg::OnInitDialog() {
    // The desktop's window menu cannot be extended from here, so the About
    // command lives in the Help menu only.
    setWindowIcon(m_hIcon);
    if (!quorwin::ProtocolStartup(m_session, Messages())) {
        // Inert: no columns, no session copy, no notifications, no layout, no
        // discovery. The user has been told why.
        return false;
    }
    m_session.GetSessionParams(&m_sessionParams);
    InitDeviceListColumns();
    m_session.Devices().Clear();
    EnableSocketNotification();
    InitLayout();
    quorwin::platform::RestoreWindowState(this, m_listDevices, QStringLiteral("MainWindow"));
    OnDiscover();
    return true;
}

void COrvandelDlg::InitForTesting() {
    setWindowIcon(m_hIcon);
    m_session.GetSessionParams(&m_sessionParams);
    InitDeviceListColumns();
    m_session.Devices().Clear();
    EnableSocketNotification();
    InitLayout();
    EmptyDevices();
}

void COrvandelDlg::EnableSocketNotification() {
    const int fd = m_session.Transport().ReadinessFd();
    if (fd < 0 || m_socketNotifier) return;
    m_socketNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_socketNotifier, &QSocketNotifier::activated, this, &COrvandelDlg::OnManagementReadable);
}

void COrvandelDlg::CloseSocket() {
    delete m_socketNotifier;
    m_socketNotifier = nullptr;
    quorwin::CloseManagementSocket(m_session);
}

bool COrvandelDlg::ConfirmQuit() {
    // Ending the program in the middle of a transfer can leave a switch
    // without working firmware: every way out asks first, No by default.
    if (!UpgradeRunActive()) return true;
    return QMessageBox::question(this, QStringLiteral("Quorwin Discovery"),
                                 QStringLiteral("A firmware upgrade is running. Quit anyway?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void COrvandelDlg::Quit() {
    CloseSocket();
    accept();
}

void COrvandelDlg::done(int result) {
    // Every way the window ends passes here.
    if (m_rows->columnCount() > 0) {
        quorwin::platform::SaveWindowState(this, m_listDevices, QStringLiteral("MainWindow"));
    }
    QDialog::done(result);
}

void COrvandelDlg::OnExit() {
    if (ConfirmQuit()) Quit();
}

void COrvandelDlg::OnFileExit() {
    if (ConfirmQuit()) Quit();
}

void COrvandelDlg::reject() {
    // Escape ends the dialog as cancelled and leaves the socket open.
    if (ConfirmQuit()) QDialog::reject();
}

void COrvandelDlg::closeEvent(QCloseEvent* event) {
    // The window's close command: the socket goes first, then the dialog ends
    // as cancelled.
    if (!ConfirmQuit()) {
        event->ignore();
        return;
    }
    CloseSocket();
    // QDialog's own close would call our reject(), which would ask again.
    QDialog::reject();
    event->accept();
}

void COrvandelDlg::OnHelpAbout() {
    CAboutDlg about(this);
    about.exec();
}
