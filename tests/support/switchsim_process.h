// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-switchsim as a process of its own in the far namespace, for tests
// that run inside scripts/netns-run (QUORWIN_NETNS=1).
//
//   InPrivateNetwork()        (support/private_network.h) true inside
//                             scripts/netns-run; tests QSKIP otherwise
//   BinDir()                  $QUORWIN_BIN_DIR, else the test's own folder
//   SwitchSimProcess sim;     runs switches made by support/switch_fleet.h
//   sim.Start(switches)       writes the config, starts
//                               ip netns exec $QUORWIN_FAR_NS <bin>/quorwin-switchsim
//                                 --config <tmp>/switches.ini --ready-file <tmp>/ready
//                                 --record <tmp>/record --events <tmp>/events [extra args]
//                             and waits (bounded) for the ready file; false
//                             with error() set when it did not come up
//   sim.Stop()                SIGTERM to its pid, then waits (bounded); the
//                             destructor stops it too
//   sim.Record()              the datagrams it received (read after Stop for
//                             a complete file)
//   sim.Events()              its event record: what each switch took, sent,
//                             dropped on purpose and changed (switchsim.h)
//   sim.pid(), sim.output()   its pid and what it wrote to stdout/stderr
//   FirmwareImage(version, size)  exactly `size` bytes of the simulator's
//                             good image of `version` (fewer bytes cut its
//                             head: 0 gives an empty file)
//   Terminate(process)        SIGTERM to a started process (with `ip netns
//                             exec`, the command itself), then waits (bounded),
//                             then SIGKILL
//   WriteFileIn(dir, name, bytes)  a file for a program to read; its path,
//                             empty when it could not be written
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

#include "support/private_network.h"
#include "support/switch_fleet.h"
#include "switchsim.h"

namespace testsupport {

QString BinDir();
void Terminate(QProcess& process, int timeout_ms);
QByteArray WriteFileIn(const QTemporaryDir& dir, const char* name, const QByteArray& bytes);
QByteArray FirmwareImage(const char* version, int size);

class SwitchSimProcess {
public:
    SwitchSimProcess() = default;
    ~SwitchSimProcess();
    SwitchSimProcess(const SwitchSimProcess&) = delete;
    SwitchSimProcess& operator=(const SwitchSimProcess&) = delete;

    bool Start(const std::vector<quorwin::sim::SwitchConfig>& switches,
               const QStringList& extra_args = {}, int ready_timeout_ms = 15000);
    void Stop(int timeout_ms = 10000);
    bool Running() const;
    qint64 pid() const;
    std::vector<quorwin::sim::RecordedDatagram> Record() const;
    std::vector<quorwin::sim::SimEvent> Events() const;
    QString error() const { return error_; }
    QString output();
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
    QByteArray output_;
};

}  // namespace testsupport
