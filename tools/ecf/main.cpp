// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-ecf: writes a reference file (cfg/define.ecf) for a product
// identifier and a base port.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "protocol/byte_order.h"
#include "protocol/session_params.h"

namespace {

// Builds a reference file from two hexadecimal arguments and writes it to a named file or to
// standard output. main collects the options, checks each one and only then calls
// MakeReferenceFile, so bad arguments never touch an existing file. The exit code is 0 on success,
// 1 when writing fails and 2 for wrong usage.
const char kUsage[] =
    "usage: quorwin-ecf --product-id HEX8 --port HEX4 [--output FILE | -o FILE]\n"
    "  --product-id HEX8  product identifier, 8 hexadecimal digits (e.g. 51570001)\n"
    "  --port HEX4        base UDP port, 4 hexadecimal digits (e.g. 4D80)\n"
    "  --output FILE      where to write the file; standard output without it\n";

int Usage(const std::string& problem) {
    std::cerr << "quorwin-ecf: " << problem << "\n" << kUsage;
    return 2;
}

// Exactly `digits` hexadecimal digits, nothing else.
bool ParseFixedHex(const std::string& text, std::size_t digits, uint8_t* out) {
    // The buffer at `out` must hold digits / 2 bytes: 8 digits fill id[4], 4 digits fill port[2].
    if (text.size() != digits) return false;
    for (char c : text) {
        if (c == '-') return false;
    }
    return quorwin::ParseHexText(text, out, digits / 2) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string product_text, port_text, output;
    bool have_product = false, have_port = false, have_output = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) return Usage("missing value after " + arg);
        // The value is taken whatever it looks like, so "-h" after "--output" is a file name. An
        // option given twice keeps its last value.
        const std::string value = argv[++i];
        if (arg == "--product-id") {
            product_text = value;
            have_product = true;
        } else if (arg == "--port") {
            port_text = value;
            have_port = true;
        } else if (arg == "--output" || arg == "-o") {
            output = value;
            have_output = true;
        } else {
            return Usage("unknown argument " + arg);
        }
    }
    if (!have_product || !have_port) return Usage("--product-id and --port are required");

    uint8_t id[4] = {};
    uint8_t port[2] = {};
    if (!ParseFixedHex(product_text, 8, id)) return Usage("--product-id needs 8 hexadecimal digits");
    if (!ParseFixedHex(port_text, 4, port)) return Usage("--port needs 4 hexadecimal digits");
    // The program refuses a reference file with port 0: it would bind a port
    // of the system's choosing and send to port 2.
    if (quorwin::GetBe16(port) == 0) return Usage("--port must not be 0000");
    // An empty name is refused, not treated as standard output; have_output tells the two apart.
    if (have_output && output.empty()) return Usage("--output needs a file name");

    const std::string bytes = quorwin::MakeReferenceFile(quorwin::GetBe32(id), quorwin::GetBe16(port));
    if (!have_output) {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::cout.flush();
        // The stream is tested after the flush, since buffered bytes may fail only then.
        return std::cout ? 0 : 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the test below sees late failures too.
    out.close();
    if (!out) {
        std::cerr << "quorwin-ecf: cannot write " << output << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
