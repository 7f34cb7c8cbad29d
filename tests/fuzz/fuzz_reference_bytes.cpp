// SPDX-License-Identifier: GPL-3.0-or-later
// Any reference file: refused or read, never read out of bounds; and a file
// the writer makes for fuzzed values reads back as those values (port 0 is
// refused).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/session_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    quorwin::SessionParams p;
    const quorwin::ReferenceStatus status = quorwin::ParseReferenceBytes(data, size, &p);
    if (size > quorwin::kReferenceFileMax && status != quorwin::ReferenceStatus::TooLong) std::abort();
    if (status == quorwin::ReferenceStatus::Ok) {
        if (p.remote_port != static_cast<uint16_t>(p.local_port + 2)) std::abort();
    } else if (p.product_id != 0 || p.local_port != 0 || p.remote_port != 0) {
        std::abort();
    }

    // Seven bytes starting with 0xEC: the writer's round trip for the other six.
    if (size == 7 && data[0] == 0xEC) {
        const uint32_t id = (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
        const uint16_t port = static_cast<uint16_t>((data[5] << 8) | data[6]);
        const std::string file = quorwin::MakeReferenceFile(id, port);
        quorwin::SessionParams back;
        const quorwin::ReferenceStatus read =
            quorwin::ParseReferenceBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &back);
        // Port 0 is refused: the program would bind a port of the system's choosing.
        if (port == 0 ? read != quorwin::ReferenceStatus::Malformed
                      : (read != quorwin::ReferenceStatus::Ok || back.product_id != id || back.local_port != port)) {
            std::abort();
        }
    }
    return 0;
}
