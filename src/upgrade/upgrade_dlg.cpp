// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade/upgrade_dlg.h"

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

#include "platform/control_builder.h"
#include "platform/switch_text.h"
#include "platform/window_memory.h"
#include "protocol/address_rules.h"
#include "operations/setting_rules.h"
#include "protocol/upgrade_list.h"
#include "operations/upgrade_plan.h"
#include "upgrade/transfer_bar_delegate.h"
#include "upgrade/upgrade_icons.h"

using namespace quorwin;
namespace {

// Rows sort by the bytes of their texts, as strcmp orders them.
class UpgradeRowItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Numbers are compared as text too, so "10" comes before "9". An item that is in no tree
    // compares by column 0.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).toLatin1() < other.text(column).toLatin1();
    }
};

// A negative length must become 0 here: fromLatin1 takes it to mean that the text runs up to the
// next zero byte, and would read past a field that has none.
QString Latin1(const char* bytes, int32_t len) {
    return QString::fromLatin1(bytes, len < 0 ? 0 : len);
}

QString VersionText(const UpgradeEntry& e) {
    return QString::fromStdString(quorwin::VersionText(e.protocol_version, e.reply_flag, e.interface_version));
}

// The first filter shows every file under its old text: images are often
// named without a dot, which the pattern itself would hide.
const char kAllFilesFilter[] = "All files(*.*)";

// "Switches at once": the run's lanes.
constexpr int kMostAtOnce = 32;

// Counts the kinds from the last enumerator, so Rediscovery must stay last in UpgradeTimer. A kind
// added after it would share a slot of m_timers with another lane's timer.
constexpr int kTimerKinds = static_cast<int>(UpgradeTimer::Rediscovery) + 1;

}  // namespace

const char CMUpGradedDlg::kEndRunQuestion[] =
    "A firmware upgrade is running. A switch stopped in the middle of its transfer may be left without working "
    "firmware. Stop the upgrade and close the window?";

// The window has no parent and deletes itself once closed, so code that waits for the user must
// check afterwards that it still exists. MakeRun(1) gives m_run an object from the start: the
// other methods use it without a null test.
CMUpGradedDlg::CMUpGradedDlg(Session& session, MessageSink* redirect, UpgradeWindowOptions options)
    : QDialog(nullptr), m_session(session), m_redirect(redirect), m_options(std::move(options)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Firmware Upgrade"));
    setModal(false);
    BuildForm();
    MakeRun(1);
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(50);
    connect(&m_progressTimer, &QTimer::timeout, this, &CMUpGradedDlg::FlushProgress);
}

// Covers a window deleted without accept or reject. After either of them m_closed is set and the
// call does nothing.
CMUpGradedDlg::~CMUpGradedDlg() { CloseOnce(); }

void CMUpGradedDlg::BuildForm() {
    using Edit = platform::ControlBuilder::EditKind;
    const platform::ControlBuilder c(this);
    c.FixSize(348, 250);

    m_btnClose = c.Button(1, QStringLiteral("Close Window"), {271, 232, 70, 12});
    m_btnClose->setDefault(true);

    m_listUpgrade = c.Add<QTreeWidget>(1039, {15, 11, 318, 113});
    m_listUpgrade->setRootIsDecorated(false);
    m_listUpgrade->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listUpgrade->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listUpgrade->setAllColumnsShowFocus(true);
    m_listUpgrade->setIconSize(QSize(16, 16));
    // The columns come in OnInitDialog. Until then the count of 0 tells CloseOnce that there is no
    // column layout to save.
    m_listUpgrade->setColumnCount(0);
    m_listUpgrade->setHeaderHidden(true);
    m_listUpgrade->header()->setSectionsClickable(true);
    m_listUpgrade->header()->setSortIndicatorShown(false);
    m_listUpgrade->header()->setStretchLastSection(false);
    // The view does not take ownership of a delegate; the list as its parent frees it. It draws
    // the bar from the two numbers that ShowRowBar stores in the Status cell.
    m_listUpgrade->setItemDelegateForColumn(COL_STATUS, new TransferBarDelegate(m_listUpgrade));

    c.Group(QStringLiteral("Upgrade List"), {7, 0, 334, 130});
    c.Group(QStringLiteral("Upgrade Configuration"), {7, 132, 334, 81});
    m_btnStart = c.Button(1040, QStringLiteral("Start Upgrade"), {7, 232, 70, 12});
    c.Label(QStringLiteral("Product Name"), {15, 142, 70, 8});
    c.Label(QStringLiteral("Product IPAddress"), {15, 156, 70, 8});
    c.Label(QStringLiteral("Product Assigned Firmware"), {15, 170, 94, 8});
    m_editProduct = c.Edit(1041, {128, 140, 160, 12}, Edit::ReadOnly);
    m_editIp = c.Edit(1043, {128, 154, 160, 12}, Edit::ReadOnly);
    m_editPath = c.Edit(1044, {128, 169, 160, 12});
    m_btnBrowse = c.Button(1045, QStringLiteral("Browse"), {292, 169, 43, 12});
    c.Label(QStringLiteral("Upgrade State"), {15, 218, 94, 8});
    m_editProgress = c.Edit(1046, {128, 217, 189, 12}, Edit::Display);
    m_btnApply = c.Button(1047, QStringLiteral("Apply"), {292, 198, 43, 12});
    c.Label(QStringLiteral("Upgrade Password"), {15, 185, 94, 8});
    m_editPassword = c.Edit(1048, {128, 184, 160, 12}, Edit::Password);
    // Made last, so that it comes last in the tab order.
    m_labelAtOnce = c.Label(QStringLiteral("Switches at once"), {15, 200, 94, 8});
    m_spinAtOnce = c.Add<QSpinBox>(1049, {128, 198, 36, 12});
    m_spinAtOnce->setRange(1, kMostAtOnce);
    m_spinAtOnce->setValue(1);
    m_labelAtOnce->setBuddy(m_spinAtOnce);

    connect(m_btnClose, &QPushButton::clicked, this, &CMUpGradedDlg::OnOK);
    connect(m_btnStart, &QPushButton::clicked, this, &CMUpGradedDlg::StartUpgradeRun);
    connect(m_btnBrowse, &QPushButton::clicked, this, &CMUpGradedDlg::OnBrowse);
    connect(m_btnApply, &QPushButton::clicked, this, &CMUpGradedDlg::OnApply);
    connect(m_listUpgrade, &QTreeWidget::itemSelectionChanged, this, &CMUpGradedDlg::OnItemChangedUpgradeList);
    connect(m_listUpgrade->header(), &QHeaderView::sectionClicked, this,
            &CMUpGradedDlg::OnColumnClickUpgradeList);
}

// Second half of the setup, to be called once after construction. It returns false when the TFTP
// socket cannot be opened, and then the list stays without columns and rows and the run is not
// registered. With a send_tftp option no socket is opened, and answers have to come in through
// OnTftpDatagram.
bool CMUpGradedDlg::OnInitDialog() {
    if (!m_options.send_tftp) {
        if (!m_tftpSocket.Open()) return false;
        m_tftpNotifier = new QSocketNotifier(m_tftpSocket.Fd(), QSocketNotifier::Read, this);
        connect(m_tftpNotifier, &QSocketNotifier::activated, this, &CMUpGradedDlg::OnTftpReadable);
    }

    struct ColumnDef { const char* title; int width; Qt::Alignment align; };
    static const ColumnDef columns[] = {
        {"Progress", 60, Qt::AlignHCenter}, {"Status", 220, Qt::AlignHCenter},
        {"Product Name", 100, Qt::AlignHCenter}, {"IP Address", 100, Qt::AlignLeft},
        {"Protocol Version", 100, Qt::AlignLeft}, {"FW Path", 300, Qt::AlignLeft},
        {"Firmware", 160, Qt::AlignLeft},
    };
    QStringList titles;
    for (const ColumnDef& c : columns) titles << QString::fromLatin1(c.title);
    m_listUpgrade->setColumnCount(static_cast<int>(std::size(columns)));
    m_listUpgrade->setHeaderLabels(titles);
    m_listUpgrade->setHeaderHidden(false);
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i) {
        m_listUpgrade->setColumnWidth(i, columns[i].width);
        m_listUpgrade->headerItem()->setTextAlignment(i, columns[i].align | Qt::AlignVCenter);
    }

    const UpgradeList& list = m_session.UpgradeListRecord();
    for (int k = 0; k < list.count; ++k) AddUpgradeRow(k);

    m_run->Register();
    // The saved layout can only be applied to columns that exist, so this follows their creation.
    platform::RestoreWindowState(this, m_listUpgrade, QStringLiteral("UpgradeWindow"));
    // Selecting the row fires itemSelectionChanged, which fills the fields under the list. An
    // empty list leaves them blank.
    if (QTreeWidgetItem* top = m_listUpgrade->topLevelItem(0)) top->setSelected(true);
    return true;
}

void CMUpGradedDlg::AddUpgradeRow(int k) {
    const UpgradeEntry& e = m_session.UpgradeListRecord().entries[static_cast<std::size_t>(k)];
    auto* row = new UpgradeRowItem();
    row->setData(COL_PROGRESS, Qt::UserRole, k);
    row->setText(COL_PRODUCT, Latin1(e.product_name, e.product_name_len));
    row->setText(COL_IP, QString::fromStdString(FormatIpAddress(e.ip_address)));
    row->setText(COL_VERSION, VersionText(e));
    // Paths are kept in the record as bytes in the file system's encoding. decodeName here and
    // encodeName in OnApply and StartUpgradeRun are each other's reverse, so names with other than
    // ASCII letters survive the round trip.
    row->setText(COL_PATH, QFile::decodeName(QByteArray(e.firmware_path, e.firmware_path_len)));
    // The version before the upgrade; the run adds the one after.
    const int known = m_session.Devices().FindDeviceByMac(e.mac);
    if (known >= 0) {
        const DeviceInfo d = m_session.Devices().Get(known);
        row->setText(COL_FIRMWARE, Latin1(d.firmware_version, d.firmware_version_len));
    }
    for (int c : {COL_PROGRESS, COL_STATUS, COL_PRODUCT}) row->setTextAlignment(c, Qt::AlignCenter);
    m_listUpgrade->addTopLevelItem(row);
}

void CMUpGradedDlg::SetRowIcon(int row, int image) {
    QTreeWidgetItem* item = m_listUpgrade->topLevelItem(row);
    if (!item) return;
    item->setIcon(COL_PROGRESS, UpgradeStateIcon(image));
    // The list reports the change like any other, and the fields follow the
    // selected row again.
    OnItemChangedUpgradeList();
}

void CMUpGradedDlg::OnItemChangedUpgradeList() {
    const QList<QTreeWidgetItem*> selected = m_listUpgrade->selectedItems();
    if (!selected.isEmpty()) ShowRowSettings(selected.first());
}

// The row's own texts are shown first, so they stand even when no entry of the list has its
// address. When one is found, its password and path are taken from the record, which is what the
// row's texts were made from.
void CMUpGradedDlg::ShowRowSettings(QTreeWidgetItem* row) {
    m_editProduct->setText(row->text(COL_PRODUCT));
    m_editPath->setText(row->text(COL_PATH));
    m_editIp->setText(row->text(COL_IP));
    const UpgradeList& list = m_session.UpgradeListRecord();
    const int k = list.FindUpgradeEntryByIp(row->text(COL_IP).toStdString());
    if (k < 0) return;
    const UpgradeEntry& e = list.entries[static_cast<std::size_t>(k)];
    m_editPassword->setText(Latin1(e.password, e.password_len));
    m_editPath->setText(QFile::decodeName(QByteArray(e.firmware_path, e.firmware_path_len)));
}

void CMUpGradedDlg::OnBrowse() {
    QPointer<CMUpGradedDlg> self(this);
    const QString chosen = m_options.choose_image ? m_options.choose_image() : ChooseImage();
    if (!self) return;
    m_editPath->setText(chosen);
}

QString CMUpGradedDlg::ChooseImage() {
    // Window-modal over this window only: the main window stays usable.
    QFileDialog dialog(this);
    // The filter handling below needs Qt's own dialog, because it looks up the QFileSystemModel
    // inside it. A native dialog has no such child.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::WindowModal);
    const QString folder = platform::RememberedFolder(QStringLiteral("UpgradeWindow/imageFolder"));
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    dialog.setNameFilters({QString::fromLatin1(kAllFilesFilter), QStringLiteral("All Hex(*.hex)"),
                           QStringLiteral("All Bin(*.bin)")});
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto show_every_file = [model](const QString& filter) {
        if (model && filter == QLatin1String(kAllFilesFilter)) model->setNameFilters({});
    };
    connect(&dialog, &QFileDialog::filterSelected, &dialog, show_every_file);
    // filterSelected reports only later changes, so the filter the dialog opens with is handled by
    // a direct call.
    show_every_file(dialog.selectedNameFilter());
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return QString();
    // Reached only after a file was chosen: a cancelled dialog leaves the remembered folder as it
    // was.
    platform::RememberFolder(QStringLiteral("UpgradeWindow/imageFolder"), dialog.directory().absolutePath());
    return files.first();
}

// Both checks come before any change: a refused image or password shows its reason and leaves the
// upgrade list and the rows untouched. The password is checked only once the image has passed, so
// the user sees one message at a time.
void CMUpGradedDlg::OnApply() {
    const QString path = m_editPath->text();
    int64_t size = 0;
    if (const auto refusal = CheckUpgradeImage(QFile::encodeName(path).toStdString(), &size)) {
        Messages().ShowMessage(refusal->text, "Error", ICON_ERROR);
        return;
    }
    std::string password;
    if (const InputVerdict refusal = CheckPassword(platform::TypedCharacters(m_editPassword->text()), &password)) {
        Messages().ShowMessage(refusal->text, "Error", ICON_ERROR);
        return;
    }
    ApplyToRows(m_editProduct->text().toLatin1(), m_editIp->text(), path, password);
}

void CMUpGradedDlg::ApplyToRows(const QByteArray& product, const QString& ip_text, const QString& path,
                                const std::string& password) {
    UpgradeList& list = m_session.UpgradeListRecord();
    const std::vector<int> changed =
        ApplyToProduct(&list, product.toStdString(), HostOrderAddress(ip_text.toStdString()),
                       QFile::encodeName(path).toStdString(), password);
    // ApplyToProduct returns indexes into the upgrade list, not row numbers, and sorting makes the
    // two differ. Each row is therefore led back to its entry by its address: if entry 2 changed
    // and is now shown in row 0, row 0 gets the new path.
    for (int r = 0; r < m_listUpgrade->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = m_listUpgrade->topLevelItem(r);
        const int k = list.FindUpgradeEntryByIp(row->text(COL_IP).toStdString());
        if (std::find(changed.begin(), changed.end(), k) != changed.end()) row->setText(COL_PATH, path);
    }
}

void CMUpGradedDlg::OnColumnClickUpgradeList(int column) {
    // During a run the row index is the run's position: a sort would move
    // another switch under it.
    if (RunActive() || column < 0 || column >= m_listUpgrade->columnCount()) return;
    // The direction flips with each sort, whichever column is clicked: after an ascending sort by
    // one column, a click on another sorts that one descending.
    m_sortAscending = !m_sortAscending;
    m_sortColumn = column;
    m_listUpgrade->sortItems(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CMUpGradedDlg::OnOK() { accept(); }

// Closes without a question. The button that leads here is disabled while a run has the buttons
// off, so a running upgrade is normally left through reject, which asks.
void CMUpGradedDlg::accept() {
    CloseOnce();
    QDialog::done(Accepted);
}

void CMUpGradedDlg::reject() {
    // Ending a run at once can leave a switch half-written: ask first, No
    // by default, as the main window's Exit does.
    if (RunActive()) {
        if (!AskToEndRun()) return;
        QPointer<CMUpGradedDlg> self(this);
        // Abandon ends the run and returns the rows caught in the middle of a transfer. It comes
        // before the warning, so that no transfer goes on behind the message. The message may let
        // other events in, one of which can delete the window, hence the test of self before
        // CloseNow.
        TellAbandoned(m_run->Abandon());
        if (!self) return;
    }
    CloseNow();
}

// Takes row numbers and names the switches by address. Nothing is shown when no transfer was cut
// off. One row gives "was" and "it", two or more give "were" and "them", with the addresses
// separated by commas.
void CMUpGradedDlg::TellAbandoned(const std::vector<int>& mid_transfer) {
    if (mid_transfer.empty()) return;
    std::string names;
    for (int row : mid_transfer) {
        const QTreeWidgetItem* item = m_listUpgrade->topLevelItem(row);
        if (!item) continue;
        names += (names.empty() ? "" : ", ") + item->text(COL_IP).toStdString();
    }
    const bool one = mid_transfer.size() == 1;
    Messages().ShowMessage("Transfers abandoned: " + names + (one ? " was" : " were") +
                               " stopped in the middle of the transfer and may be left without working firmware. "
                               "Upgrade " + (one ? "it" : "them") + " again.",
                           "Warning", ICON_WARNING);
}

// Closes without asking, for callers that have settled the question of a running upgrade. It
// differs from accept only in the result it reports.
void CMUpGradedDlg::CloseNow() {
    CloseOnce();
    QDialog::done(Rejected);
}

bool CMUpGradedDlg::AskToEndRun() {
    // A second request to close while the question is open is answered with no, so that two boxes
    // never stand over each other.
    if (m_asking) return false;
    m_asking = true;
    // On the heap and watched, window-modal: the main window stays usable,
    // and its Exit may close this window (and the box) meanwhile.
    QPointer<CMUpGradedDlg> self(this);
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, windowTitle(), QString::fromLatin1(kEndRunQuestion),
                        QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::WindowModal);
    box->exec();
    // Only a click on Yes counts as yes. A box that was deleted or closed in another way leaves
    // the run going.
    const bool yes = box && box->clickedButton() == box->button(QMessageBox::Yes);
    // If the window was deleted meanwhile, it took the box with it as its child. The pointer is
    // then null, and deleting null does nothing.
    delete box.data();
    if (!self) return false;
    m_asking = false;
    // A closed window can still exist for a while, because QDialog deletes it later through the
    // event loop. self alone would not show that, so m_closed is asked as well.
    return yes && !m_closed;
}

// Releases everything the window holds, once, whichever way it is closed. m_closed is set first,
// so that a call arriving during the steps below returns at once. The notifier goes before the
// socket: it must not watch a descriptor that is already closed.
void CMUpGradedDlg::CloseOnce() {
    if (m_closed) return;
    m_closed = true;
    delete m_tftpNotifier;
    m_tftpNotifier = nullptr;
    m_tftpSocket.Close();
    m_run->Stop();
    m_progressTimer.stop();
    if (m_listUpgrade->columnCount() > 0) {
        platform::SaveWindowState(this, m_listUpgrade, QStringLiteral("UpgradeWindow"));
    }
}

// Takes the rows in the order shown, sorted or not. The position in this vector is the row number
// the run uses in its calls back to RowStatus, RowBytes and the others, which is why sorting is
// refused while it runs.
void CMUpGradedDlg::StartUpgradeRun() {
    if (RunActive() || m_closed) return;
    std::vector<UpgradeRow> rows;
    for (int r = 0; r < m_listUpgrade->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = m_listUpgrade->topLevelItem(r);
        rows.push_back({row->text(COL_IP).toStdString(), QFile::encodeName(row->text(COL_PATH)).toStdString()});
    }
    SetButtonsEnabled(false);
    // The number of lanes is given to a run when it is made, so a changed choice needs a new run.
    // An unchanged one keeps the present object.
    if (m_spinAtOnce->value() != m_run->Options().at_once) MakeRun(m_spinAtOnce->value());
    // This has to precede Start: the row callbacks ignore a row number beyond the end of
    // m_rowViews, so with the old size the reports of added rows would be lost.
    m_rowViews.assign(rows.size(), RowView{});
    m_tally = UpgradeTally{};
    m_tally.total = static_cast<int>(rows.size());
    if (SeveralLanes()) ShowTotals();
    m_run->Start(std::move(rows));
}

// Replaces the run with one for at_once lanes. Whether the old run was the session's listener must
// be read before reset, since that takes it off. The new one is registered only in that case: at
// the call from the constructor there is no run yet, and registration is left to OnInitDialog.
void CMUpGradedDlg::MakeRun(int at_once) {
    const bool attached = m_run && m_session.UpgradeListener() == m_run.get();
    UpgradeRunOptions options;
    options.at_once = at_once;
    m_run.reset();  // detaches itself
    UpgradeRunHost& host = *this;  // a private base: named here, where it is reachable
    m_run = std::make_unique<UpgradeRun>(m_session, host, Messages(), m_options.timings, options);
    if (attached) m_run->Register();
}

// Close Window is switched off with the others, so during a run the window is left by Escape or
// its title bar. Those lead to reject and its question.
void CMUpGradedDlg::SetButtonsEnabled(bool enabled) {
    for (QPushButton* b : {m_btnStart, m_btnBrowse, m_btnApply, m_btnClose}) b->setEnabled(enabled);
    m_labelAtOnce->setEnabled(enabled);
    m_spinAtOnce->setEnabled(enabled);
}

// Drops a text that is still waiting as well as the timer. Otherwise an older per-block text would
// replace this one up to 50 ms later.
void CMUpGradedDlg::SetProgressNow(const QString& text) {
    m_progressTimer.stop();
    m_pendingProgress.clear();
    m_editProgress->setText(text);
}

void CMUpGradedDlg::FlushProgress() {
    m_progressTimer.stop();
    for (std::size_t r = 0; r < m_rowViews.size(); ++r) {
        RowView& v = m_rowViews[r];
        if (!v.bar_dirty) continue;
        v.bar_dirty = false;
        ShowRowBar(static_cast<int>(r), v.sent, v.image_size);
    }
    // With several lanes the progress stands in each row's Status, and the field below the list
    // holds the totals. The flush therefore rewrites the rows that changed and leaves that field
    // alone.
    if (SeveralLanes()) {
        for (std::size_t r = 0; r < m_rowViews.size(); ++r) {
            if (m_rowViews[r].dirty) ShowRowStatus(static_cast<int>(r));
        }
        return;
    }
    m_editProgress->setText(m_pendingProgress);
    m_pendingProgress.clear();
}

void CMUpGradedDlg::OnTftpReadable() {
    // One datagram per wake-up: in lock-step only one answer is ever due, and
    // a second read would almost always come back empty, one system call per
    // block for nothing. The notifier fires again while more are waiting.
    if (m_closed) return;
    uint8_t buf[kDatagramMax];
    uint32_t source = 0;
    const long n = m_tftpSocket.Receive(buf, sizeof buf, &source);
    // A negative count means there is no datagram to pass on. A count of 0 is an empty datagram
    // and still goes to the run.
    if (n >= 0) OnTftpDatagram(buf, static_cast<std::size_t>(n), source);
}

void CMUpGradedDlg::OnTftpDatagram(const uint8_t* bytes, std::size_t len, uint32_t source_ip) {
    m_run->OnTftpDatagram(bytes, len, source_ip);
}

// All timers stand in one flat vector, indexed by kind + kinds * (lane + 1). If there were 4
// kinds, kind 1 of lane 2 would be at 1 + 4 * 3 = 13. A timer is made when it is first started;
// without make the result is null for one that was never used. The timers outlive a change of run,
// because the timeout looks up m_run when it fires.
QTimer* CMUpGradedDlg::LaneTimer(UpgradeTimer timer, int lane, bool make) {
    // The run's own timers (kRunTimerLane) first, then each lane's.
    const std::size_t i = static_cast<std::size_t>(static_cast<int>(timer) + kTimerKinds * (lane + 1));
    if (i >= m_timers.size()) {
        if (!make) return nullptr;
        m_timers.resize(i + 1, nullptr);
    }
    if (!m_timers[i] && make) {
        auto* t = new QTimer(this);
        t->setSingleShot(true);
        // Qt's default coarse timers may be off by about 5 percent, 50 ms in a second.
        t->setTimerType(Qt::PreciseTimer);
        // The run may end the window (a message box over it while the main
        // window quits): nothing of the window is touched after the call.
        connect(t, &QTimer::timeout, this, [this, timer, lane] { m_run->OnLaneTimer(timer, lane); });
        m_timers[i] = t;
    }
    return m_timers[i];
}

// Starting a timer that is already running begins its wait anew, so a lane never has two waits of
// one kind.
void CMUpGradedDlg::StartLaneTimer(UpgradeTimer timer, int lane, int ms) { LaneTimer(timer, lane, true)->start(ms); }

void CMUpGradedDlg::StopLaneTimer(UpgradeTimer timer, int lane) {
    if (QTimer* t = LaneTimer(timer, lane, false)) t->stop();
}

// Follows the same choice as OnInitDialog: the socket is open only when no send_tftp option was
// given.
bool CMUpGradedDlg::SendTftp(const uint8_t* bytes, std::size_t len, uint32_t ip) {
    if (m_options.send_tftp) return m_options.send_tftp(bytes, len, ip);
    return m_tftpSocket.Send(bytes, len, ip);
}

// With several lanes the text is kept in the row's view, because ShowRowStatus has to join it with
// the progress each time either changes. With one lane the progress has its own field, and the
// text goes straight into the cell.
void CMUpGradedDlg::RowStatus(int row, const std::string& text) {
    if (SeveralLanes() && row >= 0 && static_cast<std::size_t>(row) < m_rowViews.size()) {
        // The same text again comes with every block: its progress beside
        // it is shown at most every 50 ms.
        RowView& v = m_rowViews[static_cast<std::size_t>(row)];
        if (v.status == text) return;
        v.status = text;
        ShowRowStatus(row);
        return;
    }
    QTreeWidgetItem* item = m_listUpgrade->topLevelItem(row);
    const QString shown = platform::SwitchText(text);
    // The same text again is common (one per block) and costs a repaint.
    if (item && item->text(COL_STATUS) != shown) item->setText(COL_STATUS, shown);
}

// Clears what an earlier turn of the row left in its view. in_flight then lets ShowRowStatus add
// the progress, and tells RowOutcome that the row had really begun. With one lane there are no
// totals to keep, so nothing is done.
void CMUpGradedDlg::RowStarted(int row) {
    if (!SeveralLanes() || row < 0 || static_cast<std::size_t>(row) >= m_rowViews.size()) return;
    RowView& v = m_rowViews[static_cast<std::size_t>(row)];
    v = RowView{};
    v.in_flight = true;
    m_tally.Start();
    ShowTotals();
}

void CMUpGradedDlg::RowIcon(int row, int icon) { SetRowIcon(row, icon); }

void CMUpGradedDlg::RowProgress(int row, const std::string& text, bool per_block) {
    if (!SeveralLanes()) {
        ShowProgress(text, per_block);
        return;
    }
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowViews.size()) return;
    RowView& v = m_rowViews[static_cast<std::size_t>(row)];
    v.progress = text;
    if (!per_block) {
        ShowRowStatus(row);
        return;
    }
    // Per block: at most every 50 ms.
    v.dirty = true;
    // A running timer is left alone: starting it again would put its end off, and blocks arriving
    // less than 50 ms apart would keep the display from changing at all.
    if (!m_progressTimer.isActive()) m_progressTimer.start();
}

// Unlike the progress text, the bar works the same with one lane and with several. The numbers are
// kept in the view, so a flush draws the latest ones however many blocks came in between.
void CMUpGradedDlg::RowBytes(int row, int64_t sent, int64_t image_size, bool per_block) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowViews.size()) return;
    RowView& v = m_rowViews[static_cast<std::size_t>(row)];
    v.sent = sent;
    v.image_size = image_size;
    if (!per_block) {
        v.bar_dirty = false;
        ShowRowBar(row, sent, image_size);
        return;
    }
    // Per block: at most every 50 ms.
    v.bar_dirty = true;
    if (!m_progressTimer.isActive()) m_progressTimer.start();
}

// The delegate fills the share sent / image_size: 512 of 2048 bytes give a quarter of the cell.
// Passing 0 and 0 removes the bar, since an image size of 0 means none is drawn.
void CMUpGradedDlg::ShowRowBar(int row, int64_t sent, int64_t image_size) {
    QTreeWidgetItem* item = m_listUpgrade->topLevelItem(row);
    if (!item) return;
    // The item ignores a value it already holds; a new one repaints the cell.
    item->setData(COL_STATUS, kBytesSentRole, QVariant::fromValue<qint64>(sent));
    item->setData(COL_STATUS, kImageSizeRole, QVariant::fromValue<qint64>(image_size));
}

void CMUpGradedDlg::RowOutcome(int row, const UpgradeOutcome& outcome) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowViews.size()) return;
    RowView& v = m_rowViews[static_cast<std::size_t>(row)];
    // The row has ended: its Status and icon tell how, the bar goes.
    v.bar_dirty = false;
    ShowRowBar(row, 0, 0);
    if (!SeveralLanes()) return;
    // A row that never started keeps its Status as it was, and counts as
    // done only when the run failed it all the same (a send that failed
    // fails the rest).
    const bool started = v.in_flight;
    // Cleared before ShowRowStatus below, which then leaves out the progress and shows the final
    // Status alone. started keeps the old value for the tally.
    v.in_flight = false;
    m_tally.End(SwitchResultOf(outcome.result), started);
    if (started) ShowRowStatus(row);
    ShowTotals();
}

// Expects a row within m_rowViews; the callers check that. While the row is in flight its progress
// follows the status after a space, so "Sending" and "40%" become "Sending 40%".
void CMUpGradedDlg::ShowRowStatus(int row) {
    RowView& v = m_rowViews[static_cast<std::size_t>(row)];
    v.dirty = false;
    QTreeWidgetItem* item = m_listUpgrade->topLevelItem(row);
    if (!item) return;
    QString shown = platform::SwitchText(v.status);
    if (v.in_flight && !v.progress.empty()) shown += QLatin1Char(' ') + platform::SwitchText(v.progress);
    if (item->text(COL_STATUS) != shown) item->setText(COL_STATUS, shown);
}

void CMUpGradedDlg::ShowTotals() { SetProgressNow(QString::fromStdString(UpgradeTotalsText(m_tally))); }

// The one-lane route to the field below the list. Texts that come during one 50 ms wait replace
// each other, and only the last is shown. A text that is not per block appears at once and
// discards the waiting one.
void CMUpGradedDlg::ShowProgress(const std::string& text, bool per_block) {
    const QString shown = platform::SwitchText(text);
    if (!per_block) {
        SetProgressNow(shown);
        return;
    }
    // Per block: at most every 50 ms.
    m_pendingProgress = shown;
    if (!m_progressTimer.isActive()) m_progressTimer.start();
}

void CMUpGradedDlg::RowFirmware(int row, const std::string& before, const std::string& after) {
    QTreeWidgetItem* item = m_listUpgrade->topLevelItem(row);
    if (!item) return;
    // The versions are the switch's bytes; the arrow has no Latin-1 form, so
    // the text is put together in UTF-8.
    auto utf8 = [](const std::string& bytes) { return platform::SwitchText(bytes).toUtf8().toStdString(); };
    const std::string text = FirmwareChangeText(utf8(before), utf8(after), "\xE2\x86\x92");
    item->setText(COL_FIRMWARE, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // The comparison uses the bytes as the switch sent them, not the converted texts shown in the
    // cell.
    if (FirmwareUnchanged(before, after)) {
        const QString note = QStringLiteral("The switch came back with the version it had before: version unchanged.");
        item->setToolTip(COL_STATUS, note);
        item->setToolTip(COL_FIRMWARE, note);
    }
}

void CMUpGradedDlg::RunEnded(bool buttons_back) {
    // Shows what is still waiting for the timer now, so that the last progress is on screen before
    // the buttons come back. buttons_back false leaves them disabled.
    if (!m_pendingProgress.isEmpty() || m_progressTimer.isActive()) FlushProgress();
    if (buttons_back) SetButtonsEnabled(true);
}
