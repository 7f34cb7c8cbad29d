// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-switchsim: simulated switches for tests and the demo. README.md
// beside this file describes the command line and the config format.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runner.h"
#include "protocol/session_params.h"

namespace {

// Turns the command line into RunOptions and hands them to RunSimulator, whose result becomes the
// exit status. The switch configuration is read first, then the product id and base port are taken
// either from their two options or from a reference file. Bad arguments and unreadable input files
// end with a message on stderr and status 2 before the simulator starts.
void Usage() {
    std::fputs(
        "usage: quorwin-switchsim --config FILE [--record FILE] [--events FILE] [--image-dir DIR]\n"
        "         [--add-addresses [--interface IF]] [--ecf FILE | --product-id HEX --base-port N]\n"
        "         [--ready-file FILE] [--plain-tftp] [--verbose]\n",
        stderr);
}

// Relies on Linux's /proc. readlink adds no terminator, so the path is built from the returned
// length; /opt/sim/tool gives /opt/sim. If the link can't be read, the current directory stands
// in.
std::string ExecutableFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

// The whole text must be a number no greater than max; the output is written only on success.
// errno is cleared first because strtoul sets it on overflow but does not reset it.
bool ParseNumber(const std::string& text, int base, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (*end != '\0' || errno != 0 || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorwin::sim;
    RunOptions o;
    std::string config, ecf, product_id, base_port;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own index, so the value is not examined as an option: in "--config
        // --verbose" the file name is "--verbose". It fails when the option is the last argument.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--config") ok = value(&config);
        else if (a == "--record") ok = value(&o.record_path);
        else if (a == "--events") ok = value(&o.events_path);
        else if (a == "--image-dir") ok = value(&o.image_dir);
        else if (a == "--ready-file") ok = value(&o.ready_file);
        else if (a == "--interface") ok = value(&o.interface);
        else if (a == "--ecf") ok = value(&ecf);
        else if (a == "--product-id") ok = value(&product_id);
        else if (a == "--base-port") ok = value(&base_port);
        else if (a == "--add-addresses") o.add_addresses = true;
        else if (a == "--plain-tftp") o.plain_tftp = true;
        else if (a == "--verbose") o.verbose = true;
        else if (a == "--help" || a == "-h") { Usage(); return 0; }
        else ok = false;
        if (!ok) {
            Usage();
            return 2;
        }
    }
    // Plain TFTP mode can run without simulated switches; any other run needs a configuration.
    if (config.empty() && !o.plain_tftp) {
        Usage();
        return 2;
    }
    if (!config.empty()) {
        std::vector<SwitchConfig> sections;
        std::string error;
        if (!ReadConfigFile(config, &sections, &error)) {
            std::fprintf(stderr, "switchsim: %s: %s\n", config.c_str(), error.c_str());
            return 2;
        }
        o.switches = ExpandSwitches(sections);
        o.config_path = config;
    }
    // Giving either option selects this branch, but both are needed, since ParseNumber refuses
    // empty text. Combining them with --ecf is a usage error.
    if (!product_id.empty() || !base_port.empty()) {
        unsigned long pid = 0, port = 0;
        // The product id is read as hex with or without 0x. The port uses base 0, so 8080 and
        // 0x1F90 mean the same and a leading zero means octal. The limits make the narrowing casts
        // below lossless.
        if (!ecf.empty() || !ParseNumber(product_id, 16, 0xFFFFFFFFUL, &pid) ||
            !ParseNumber(base_port, 0, 65533, &port)) {
            Usage();
            return 2;
        }
        o.product_id = static_cast<uint32_t>(pid);
        o.base_port = static_cast<uint16_t>(port);
    } else {
        // The default lies beside the executable, so it doesn't depend on the working directory.
        // It is read in plain TFTP mode too.
        if (ecf.empty()) ecf = ExecutableFolder() + "/cfg/define.ecf";
        quorwin::SessionParams params;
        if (quorwin::ReadReferenceFileAt(ecf, &params) != quorwin::ReferenceStatus::Ok) {
            std::fprintf(stderr, "switchsim: cannot read the reference file %s\n", ecf.c_str());
            return 2;
        }
        o.product_id = params.product_id;
        o.base_port = params.local_port;
    }
    return RunSimulator(o);
}
