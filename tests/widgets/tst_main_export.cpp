// SPDX-License-Identifier: GPL-3.0-or-later
// File > Export List in the main window: the rows the list shows, written as
// CSV or JSON, read back and compared with the list; the folder offered the
// next time; and a file that cannot be written.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "protocol/device_info.h"
#include "support/main_dialog.h"

using quorwin::DeviceInfo;
using testsupport::MainDialogFixture;
using testsupport::SampleDevice;

namespace {

// Drives the main window's export action from trigger to finished file and checks the result
// against what the list view displays. Before each test function or data row, init() builds a
// window with four devices, two of them carrying text that is awkward in CSV. Most tests then go
// through Export(), which answers in place of the file dialog and reports the folder offered.
// Written files come back through ReadAll and are parsed by ParseCsv or Qt's JSON reader, with
// kFields tying each exported field to its list column. Failures are read from the messages the
// fixture collects.
QString L1(const char* s) { return QString::fromLatin1(s); }

// RFC 4180 as a spreadsheet reads it: quoted fields may hold commas, quotes
// (doubled) and line breaks.
QList<QStringList> ParseCsv(const QString& text) {
    // The cell and the record in progress live outside the loop, so a line break inside quotes
    // stays in the cell instead of ending the row.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or the first of the pair
            // would end the field. For "shelf ""B""" the pairs each give one quote and the last
            // character closes. The length test keeps the look-ahead inside the text when a quote
            // is its final character.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                // A closing quote only leaves quoted mode; the cell is stored at the next comma or
                // line feed.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            // Only a line feed ends a record. A carriage return before it would stay in the last
            // cell, so the header comparison also holds the export to bare line feeds.
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last record that has no line feed. After "a,b\n" both are empty, so no extra blank
    // row appears.
    if (!field.isEmpty() || !row.isEmpty()) rows << (row << field);
    return rows;
}

// A file that cannot be opened reads as empty, which then fails the caller's JSON parse or its
// check for a final line feed.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The export's fields, and the list's column each one shows.
struct Field {
    const char* name;
    int column;
};
// The order matters: the CSV check uses the index as the cell position, 0 for mac up to 9 for
// firmware, while the JSON check looks up by name. The loader and interface fields have no entry
// here and are compared on their own.
constexpr Field kFields[] = {
    {"mac", COL_MAC},       {"ip", COL_IP},         {"protocol_version", COL_VERSION}, {"product", COL_PRODUCT},
    {"system_name", COL_SYSTEM_NAME}, {"location", COL_LOCATION}, {"dhcp", COL_DHCP},  {"mask", COL_MASK},
    {"gateway", COL_GATEWAY}, {"firmware", COL_FIRMWARE},
};

// Begins with an equals sign, so CSV must carry it with a leading apostrophe while JSON keeps it
// unchanged.
const char kFormulaName[] = "=SUM(A1:A9)";
// Holds a comma and quotes, so it survives CSV only if the field is quoted and its inner quotes
// are doubled.
const char kQuotedLocation[] = "rack 2, shelf \"B\"";

}  // namespace

class TestMainExport : public QObject {
    Q_OBJECT
private:
    // Replaced by init() for each test, so sorting, find text and collected messages do not carry
    // over from one data row to the next.
    std::unique_ptr<MainDialogFixture> f;
    QTreeView* List() { return f->dlg->DeviceList(); }
    // The action is found by its object name, which is the command id in decimal.
    QAction* ExportAction() { return f->dlg->findChild<QAction*>(QString::number(ID_FILE_EXPORT_LIST)); }
    // Runs File > Export List with the file dialog answering `path` under `filter`;
    // returns the folder the dialog was offered.
    QString Export(const QString& path, const QString& filter) {
        QString offered;
        int asked = 0;
        // The chooser captures locals of this call by reference, so it must be taken out again
        // before the call returns.
        f->dlg->SetExportChooserForTesting([&](const QString& folder) {
            ++asked;
            offered = folder;
            return COrvandelDlg::ExportChoice{path, filter};
        });
        ExportAction()->trigger();
        f->dlg->SetExportChooserForTesting(nullptr);
        // Unless the dialog was asked exactly once, the result is a text that matches no folder,
        // so a comparison fails and shows the count.
        return asked == 1 ? offered : QStringLiteral("<asked %1 times>").arg(asked);
    }

private slots:
    void init() {
        f = std::make_unique<MainDialogFixture>();
        DeviceInfo formula = SampleDevice(1);
        quorwin::SetText(formula.system_name, &formula.system_name_len, quorwin::kShortTextMax, kFormulaName);
        f->Add(formula);
        DeviceInfo quoted = SampleDevice(2);
        quorwin::SetText(quoted.location, &quoted.location_len, quorwin::kShortTextMax, kQuotedLocation);
        quoted.dhcp_enabled = 1;
        f->Add(quoted);
        f->Add(SampleDevice(3));
        f->Add(SampleDevice(4));
        // The row counts expected by the tests start from these four, so a device that did not
        // reach the list is caught here.
        QCOMPARE(testsupport::RowCount(List()), 4);
    }
    void cleanup() { f.reset(); }

    // The item sits in the File menu above Exit, with a mnemonic and Ctrl+S.
    void theMenuItem() {
        const auto menus = f->dlg->findChild<QMenuBar*>()->actions();
        QMenu* file = menus[0]->menu();
        QVERIFY(file);
        QStringList entries;
        // Separators become "-", so one comparison covers the entries, their order and where the
        // line falls.
        for (const QAction* a : file->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, QStringList({QStringLiteral("&Export List\u2026"), QStringLiteral("-"), L1("Exit")}));
        QCOMPARE(ExportAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));

        // Ctrl+S from the list reaches it.
        f->dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f->dlg.get()));
        f->dlg->activateWindow();
        // Shortcuts are delivered only to an active window, so the key press has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(f->dlg.get()));
        List()->setFocus();
        int asked = 0;
        f->dlg->SetExportChooserForTesting([&](const QString&) {
            ++asked;
            return COrvandelDlg::ExportChoice{};  // cancelled
        });
        QTest::keyClick(List(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(asked, 1);
        QVERIFY(f->messages.messages.empty());
    }

    // Every row the list shows, in its order, read back from the file: the
    // format by the file's suffix, else by the dialog's filter.
    void writesTheShownRows_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("find");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<int>("rows");
        const QString csv = L1(kExportCsvFilter), json = L1(kExportJsonFilter);
        QTest::newRow("csv by its filter") << "list" << csv << false << QString() << false << 4;
        // A known suffix wins over the filter; without one the filter decides and the name stays
        // as typed.
        QTest::newRow("csv by its suffix") << "list.csv" << json << false << QString() << false << 4;
        QTest::newRow("json by its filter") << "list" << json << true << QString() << false << 4;
        QTest::newRow("json by its suffix") << "LIST.JSON" << csv << true << QString() << false << 4;
        QTest::newRow("csv, sorted") << "list.csv" << csv << false << QString() << true << 4;
        QTest::newRow("csv, filter on") << "list.csv" << csv << false << "SHELF" << false << 1;
        // Three rows, because the first device's name was replaced by the formula and no longer
        // matches; the match ignores case.
        QTest::newRow("json, filter on, sorted") << "list.json" << json << true << "SW-" << true << 3;
        QTest::newRow("json, filter on") << "list.json" << json << true << "sum(a1" << false << 1;
        // With no rows shown the file still holds the header line.
        QTest::newRow("csv, nothing shown") << "list.csv" << csv << false << "no such switch" << false << 0;
    }
    void writesTheShownRows() {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(bool, json);
        QFETCH(QString, find);
        QFETCH(bool, sorted);
        QFETCH(int, rows);
        if (sorted) {
            // Descending order puts sw-4 first, so the export cannot pass by writing the devices
            // in the order they were added.
            f->dlg->OnColumnClickDeviceList(COL_SYSTEM_NAME);  // descending first
            QCOMPARE(testsupport::RowText(List(), 0, COL_SYSTEM_NAME), L1("sw-4"));
        }
        if (!find.isEmpty()) {
            f->dlg->OnFindInList();
            f->dlg->DeviceFilter()->setText(find);
        }
        QCOMPARE(testsupport::RowCount(List()), rows);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name);
        Export(path, filter);
        QVERIFY(f->messages.messages.empty());
        // Hidden files are listed too: only the chosen name may exist, with no suffix added and no
        // temporary file left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({name}));
        const QByteArray bytes = ReadAll(path);

        if (json) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QVERIFY(doc.isArray());
            const QJsonArray array = doc.array();
            QCOMPARE(int(array.size()), rows);
            for (int r = 0; r < rows; ++r) {
                const QJsonObject o = array[r].toObject();
                // Ten fields from kFields plus loader and interface; a surplus or missing key
                // fails here.
                QCOMPARE(o.size(), 12);
                for (const Field& field : kFields) {
                    QCOMPARE(o.value(L1(field.name)).toString(),
                             testsupport::RowText(List(), r, field.column).trimmed());
                }
                // Compared as a JSON value, so the text "false" would not pass for the boolean.
                QCOMPARE(o.value(L1("loader")), QJsonValue(false));
                // These switches were stored without a socket: heard on no interface.
                QCOMPARE(o.value(L1("interface")), QJsonValue(QJsonArray()));
            }
            if (find == L1("sum(a1")) QCOMPARE(array[0].toObject().value(L1("system_name")).toString(), L1(kFormulaName));
            return;
        }

        const QList<QStringList> table = ParseCsv(QString::fromUtf8(bytes));
        // Checked on the raw bytes because ParseCsv accepts a last line with or without its line
        // feed.
        QVERIFY(bytes.endsWith('\n'));
        QCOMPARE(int(table.size()), rows + 1);
        QCOMPARE(table[0].join(QLatin1Char(',')),
                 L1("mac,ip,protocol_version,product,system_name,location,dhcp,mask,gateway,firmware,loader,interface"));
        for (int r = 0; r < rows; ++r) {
            const QStringList& cells = table[r + 1];
            QCOMPARE(int(cells.size()), 12);
            for (int i = 0; i < 10; ++i) {
                QString shown = testsupport::RowText(List(), r, kFields[i].column).trimmed();
                // A spreadsheet would run it: it is written as text.
                if (shown == L1(kFormulaName)) shown.prepend(QLatin1Char('\''));
                QCOMPARE(cells[i], shown);
            }
            // CSV spells these two differently from JSON: "no" for false and an empty cell for the
            // empty array.
            QCOMPARE(cells[10], L1("no"));
            QCOMPARE(cells[11], QString());
        }
        // Compared with the constant as well as with the list, so a fault common to both would
        // show; cell 5 is the location.
        if (find == L1("SHELF")) QCOMPARE(table[1][5], L1(kQuotedLocation));
        if (!sorted && find.isEmpty()) QCOMPARE(table[1][4], QLatin1Char('\'') + L1(kFormulaName));
    }

    // The folder of the last export is offered the next time, also to the
    // next window (the next run); a cancel keeps it; before any export the
    // home folder.
    void theFolderIsRemembered() {
        QStandardPaths::setTestModeEnabled(true);
        const QString org = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QStringLiteral("quorwin"));
        // Clears what an earlier run stored, since the first offer below must be the home folder.
        QSettings().remove(QStringLiteral("MainWindow"));
        // A failed QCOMPARE returns from the function at once; the destructor still clears the
        // settings and puts the organization name back for later tests.
        struct Restore {
            QString org;
            ~Restore() {
                QSettings().remove(QStringLiteral("MainWindow"));
                QCoreApplication::setOrganizationName(org);
            }
        } restore{org};

        QTemporaryDir first, second;
        QVERIFY(first.isValid() && second.isValid());
        // Export() returns the folder offered before the answer is given, so each of these lines
        // checks what the previous ones left stored.
        QCOMPARE(Export(first.filePath(QStringLiteral("a.csv")), L1(kExportCsvFilter)), QDir::homePath());
        QCOMPARE(Export(QString(), QString()), first.path());  // cancelled
        QCOMPARE(Export(second.filePath(QStringLiteral("b.json")), L1(kExportJsonFilter)), first.path());
        QCOMPARE(Export(QString(), QString()), second.path());

        // The new window is built before the old one is destroyed, so the folder must have been
        // stored by the export itself and not on closing.
        f = std::make_unique<MainDialogFixture>();
        QCOMPARE(Export(QString(), QString()), second.path());
        // A folder since removed: the home folder again.
        QVERIFY(second.remove());
        QCOMPARE(Export(QString(), QString()), QDir::homePath());
    }

    // A file that cannot be written is told as an error, and nothing is left
    // behind: no partial file, no temporary one, an existing folder intact.
    void aWriteFailureIsTold_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("the folder is a file") << "plain/list.csv";
        QTest::newRow("the folder does not exist") << "missing/list.csv";
        QTest::newRow("the file is a folder") << "taken.csv";
    }
    void aWriteFailureIsTold() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The inner block closes the file, so its content is on disk before the export is
            // tried.
            QFile plain(dir.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.write("kept\n");
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.csv")));
        const auto listing = [&] {
            return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const QStringList before = listing();

        const QString path = dir.filePath(name);
        Export(path, L1(kExportCsvFilter));
        QCOMPARE(int(f->messages.messages.size()), 1);
        const quorwin::Message& m = f->messages.messages[0];
        QCOMPARE(m.caption, std::string("Export List"));
        QCOMPARE(m.icon, int(quorwin::ICON_ERROR));
        const std::string told = "The list could not be saved to " + QDir::toNativeSeparators(path).toStdString() + ": ";
        // The message must begin with the path text and go on after the colon; the reason itself
        // is not compared.
        QVERIFY2(m.text.rfind(told, 0) == 0 && m.text.size() > told.size(), m.text.c_str());
        QCOMPARE(listing(), before);
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("plain"))), QByteArray("kept\n"));
        // The listing does not look inside folders, so this one is checked separately.
        QVERIFY(QDir(dir.filePath(QStringLiteral("taken.csv"))).isEmpty());
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMainExport)
#include "tst_main_export.moc"
