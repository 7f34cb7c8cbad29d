// SPDX-License-Identifier: GPL-3.0-or-later
// What the fleet upgrade's end-to-end tests share: a test file's switches in
// its own MAC group, the summary's rows, the simulator's record of what
// reached each switch and the images it stored.
//
//   FleetGroup g{0x07};              the switches of one test file
//   g.Mac(last), g.MacText(last)     02-51-57-00-<group>-<last>, as the CLI writes it
//   g.Member(last, product, fw)      at 10.77.0.(30 + last), password "pw", back 300 ms after its image
//   g.EventsOf(events, last, e, c)   the event record's lines of one switch, of one kind
//   g.TriggersTo(events, last)       the triggers it took up (command 10 to it)
//   g.Stored(images, last)           the image it stored, empty when none
//   StartWithImages(sim, switches, &dir)  the simulator with an image folder, addresses added
//   UpgradeArgs(image, password_file)     upgrade's fixed arguments: short waits, --json
//   Cell, RowsByTarget, LastLine, NonDiscoveryDatagrams, Sha256Of
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "operations/sha256.h"
#include "support/switchsim_process.h"

namespace testsupport {

struct FleetGroup {
    uint8_t group;

    quorwin::sim::Mac Mac(uint8_t last) const { return quorwin::sim::Mac{0x02, 0x51, 0x57, 0x00, group, last}; }
    QByteArray MacText(uint8_t last) const { return QByteArray::fromStdString(quorwin::sim::FormatMac(Mac(last))); }

    quorwin::sim::SwitchConfig Member(uint8_t last, const char* product = "QS-2400",
                                      const char* firmware = "1.0.0") const {
        quorwin::sim::SwitchConfig s = FarSwitch(Mac(last), 0x0A4D001Eu + last, "pw");
        s.product_name = product;
        s.firmware_version = firmware;
        s.reboot_ms = 300;
        return s;
    }

    std::vector<quorwin::sim::SimEvent> EventsOf(const std::vector<quorwin::sim::SimEvent>& all, uint8_t last,
                                                 const char* event, const char* change = nullptr) const {
        std::vector<quorwin::sim::SimEvent> out;
        for (const auto& e : all) {
            if (e.Text("mac") != quorwin::sim::FormatMac(Mac(last)) || e.Text("event") != event) continue;
            if (change && e.Text("change") != change) continue;
            out.push_back(e);
        }
        return out;
    }

    std::vector<quorwin::sim::SimEvent> TriggersTo(const std::vector<quorwin::sim::SimEvent>& all,
                                                   uint8_t last) const {
        std::vector<quorwin::sim::SimEvent> out;
        for (const auto& e : EventsOf(all, last, "request")) {
            if (e.Number("command") == 10) out.push_back(e);
        }
        return out;
    }

    QByteArray Stored(const QString& images, uint8_t last) const {
        QFile f(images + QLatin1Char('/') + QString::fromStdString(quorwin::sim::MacFileName(Mac(last))));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

inline bool StartWithImages(SwitchSimProcess* sim, const std::vector<quorwin::sim::SwitchConfig>& switches,
                            QString* images) {
    *images = sim->dir() + QStringLiteral("/images");
    return QDir().mkpath(*images) &&
           sim->Start(switches, {QStringLiteral("--add-addresses"), QStringLiteral("--image-dir"), *images});
}

inline QByteArrayList UpgradeArgs(const QByteArray& image, const QByteArray& password_file) {
    return {"upgrade", "--image", image, "--password-file", password_file, "--timeout", "800",
            "--test-timings", "100,100,100,100,60", "--json"};
}

inline QString Cell(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// The summary's rows by target.
inline QMap<QString, QJsonObject> RowsByTarget(const QByteArray& out) {
    QMap<QString, QJsonObject> rows;
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array())
        rows.insert(Cell(v.toObject(), "target"), v.toObject());
    return rows;
}

inline QByteArray LastLine(const QByteArray& text) { return text.trimmed().split('\n').last(); }

// The datagrams other than discovery broadcasts that reached the switches.
inline int NonDiscoveryDatagrams(const SwitchSimProcess& sim) {
    int n = 0;
    for (const auto& d : sim.Record()) {
        const bool discovery = d.dst_port == 19842 && d.bytes.size() >= 14 && d.bytes[13] == 1;
        if (!discovery) ++n;
    }
    return n;
}

inline std::string Sha256Of(const QByteArray& bytes) {
    return quorwin::Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size()));
}

}  // namespace testsupport
