// SPDX-License-Identifier: GPL-3.0-or-later
// File > Export List: the list saved for a ticket or a spreadsheet, in the
// command line's CSV or JSON (the core's writer, formula-safe cells), into
// the folder chosen last time.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <string>
#include <vector>

#include "app/device_list_model.h"
#include "app/main_window.h"
#include "platform/window_memory.h"
#include "operations/device_export.h"

namespace {

const QString kExportFolderKey = QStringLiteral("MainWindow/exportFolder");

// The file's own suffix decides; a name without .csv or .json takes the
// format of the filter it was chosen under.
bool IsJsonExport(const QString& path, const QString& filter) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0) return true;
    if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0) return false;
    return filter == QLatin1String(kExportJsonFilter);
}

}  // namespace

std::vector<quorwin::DeviceInfo> COrvandelDlg::ShownDevices() const {
    // The rows the user sees: with a filter on, only those that pass it, in
    // the list's present order (after a header click, the sorted one). Every
    // row is backed by an entry of the table.
    std::vector<quorwin::DeviceInfo> devices;
    const int shown = m_shownRows->rowCount();
    devices.reserve(static_cast<std::size_t>(shown));
    for (int r = 0; r < shown; ++r) {
        const int i = RowDeviceIndex(m_shownRows->mapToSource(m_shownRows->index(r, 0)).row());
        if (i >= 0) devices.push_back(m_session.Devices().Get(i));
    }
    return devices;
}

void COrvandelDlg::OnExportList() {
    QString folder = quorwin::platform::RememberedFolder(kExportFolderKey);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    QPointer<COrvandelDlg> self(this);
    const ExportChoice choice = m_exportChooser ? m_exportChooser(folder) : ChooseExportFile(folder);
    if (!self || choice.path.isEmpty()) return;
    const QFileInfo target(choice.path);
    quorwin::platform::RememberFolder(kExportFolderKey, target.absolutePath());

    const std::vector<quorwin::DeviceInfo> devices = ShownDevices();
    const std::string text =
        IsJsonExport(choice.path, choice.filter) ? quorwin::DevicesJson(devices) : quorwin::DevicesCsv(devices);
    // Written to a temporary file beside the target and renamed over it: a
    // failure leaves no half-written list and an earlier file as it was.
    QSaveFile file(choice.path);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                       file.commit();
    if (saved) return;
    Messages().ShowMessage(QStringLiteral("The list could not be saved to %1: %2")
                               .arg(QDir::toNativeSeparators(target.absoluteFilePath()), file.errorString())
                               .toLatin1()
                               .toStdString(),
                           "Export List", quorwin::ICON_ERROR);
}

COrvandelDlg::ExportChoice COrvandelDlg::ChooseExportFile(const QString& folder) {
    QFileDialog dialog(this, QStringLiteral("Export List"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setDirectory(folder);
    dialog.setNameFilters({QString::fromLatin1(kExportCsvFilter), QString::fromLatin1(kExportJsonFilter)});
    // A name typed without a suffix gets the chosen filter's.
    auto suffix_of = [](const QString& filter) {
        return filter == QLatin1String(kExportJsonFilter) ? QStringLiteral("json") : QStringLiteral("csv");
    };
    dialog.setDefaultSuffix(suffix_of(dialog.selectedNameFilter()));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, suffix_of](const QString& filter) { dialog.setDefaultSuffix(suffix_of(filter)); });
    dialog.selectFile(QStringLiteral("switches"));
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return {};
    return {files.first(), dialog.selectedNameFilter()};
}
