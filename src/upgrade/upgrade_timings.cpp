/*
 * Holds the one set of timings and of replacement calls that the upgrade code shares, each made on
 * first use and replaced whole by its setter.
 */
#include "upgrade_timings.h"

namespace quorwin {
namespace {

UpgradeTimings& Timings() {
    static UpgradeTimings t;
    return t;
}

UpgradeIo& Io() {
    static UpgradeIo io;
    return io;
}

}  // namespace

const UpgradeTimings& CurrentUpgradeTimings() { return Timings(); }
void SetUpgradeTimingsForTesting(const UpgradeTimings& timings) { Timings() = timings; }
const UpgradeIo& CurrentUpgradeIo() { return Io(); }
void SetUpgradeIoForTesting(const UpgradeIo& io) { Io() = io; }

}  // namespace quorwin
