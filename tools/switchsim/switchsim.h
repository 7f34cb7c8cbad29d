// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated switches' configuration, record file and image rule: what
// tests need to drive quorwin-switchsim from outside. README.md describes the
// file formats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorwin::sim {

using Mac = std::array<uint8_t, 6>;

// What a switch is after an image has been written to it.
enum class AfterImage {
    ByImage,  // by the image rule below: a good image's version, else its loader
    Version,  // back with after_image_version, whatever the image holds
    Loader,   // back in its loader, whatever the image holds
    Down,     // never back
};

// One [switch] section. Addresses are host order. Defaults match README.md.
struct SwitchConfig {
    Mac mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
    uint32_t ip = 0x0A4D000B;        // 10.77.0.11
    uint32_t mask = 0xFFFFFF00;
    uint32_t gateway = 0x0A4D0001;   // 10.77.0.1
    std::string product_name = "QS-2400";
    std::string system_name = "switch";
    std::string location;
    std::string firmware_version = "1.0.0";
    uint16_t dhcp = 0;
    uint16_t protocol_version = 2;
    uint16_t interface_version = 2;
    uint16_t extra = 0;
    std::string password;
    bool loader = false;
    uint32_t dhcp_pool = 0x0A4D00C8;  // 10.77.0.200
    int dhcp_pool_size = 0;           // 0: grants go on upwards without end
    int reboot_ms = 3000;
    int trigger_wait_ms = 60000;
    int tftp_timeout_ms = 40000;

    int count = 1;
    uint64_t mac_step = 1;
    uint32_t ip_step = 1;

    // Faults.
    double drop_in = 0.0;
    double drop_out = 0.0;
    int64_t seed = -1;               // -1: 1 + switch index
    int duplicate_replies = 0;
    int delay_ms = 0;
    int tftp_delay_ms = 0;
    int wrong_sequence = 0;
    bool foreign_product_id = false;
    uint16_t reply_flag = 1;
    uint8_t discover_result = 0;
    uint8_t set_result = 0;
    uint8_t refresh_result = 0;
    uint8_t trigger_result = 0;
    std::string result_text = "Refused";
    int ack_wrong_block = -1;        // -1: off; 0: the ACK of the write request
    int ack_wrong_value = -1;        // -1: block + 1
    int ack_wrong_times = 1;         // 0: always
    int tftp_error_at_block = -1;    // -1: off; 0: the write request
    uint16_t tftp_error_code = 0;
    std::string tftp_error_text = "Flash write error";
    bool silent = false;
    bool tftp_silent = false;
    bool stay_down = false;
    AfterImage after_image = AfterImage::ByImage;
    std::string after_image_version;  // with AfterImage::Version
    bool answer_until_reboot = false;  // discovery answered between trigger and reboot
    bool long_text = false;
    int malformed_tlv = 0;
};

// Parses the config text into its sections (count not yet expanded).
bool ParseConfigText(const std::string& text, std::vector<SwitchConfig>* out,
                     std::string* error);
bool ReadConfigFile(const std::string& path, std::vector<SwitchConfig>* out,
                    std::string* error);
// Writes sections that ReadConfigFile reads back to the same values.
std::string FormatConfig(const std::vector<SwitchConfig>& switches);
bool WriteConfigFile(const std::string& path, const std::vector<SwitchConfig>& switches);

// One switch per entry: each section's count applied (MAC, ip, pool stepped,
// "%d" in the system name replaced by the index within the section), count 1.
std::vector<SwitchConfig> ExpandSwitches(const std::vector<SwitchConfig>& sections);

// A line of the record file. Addresses host order.
struct RecordedDatagram {
    int64_t ms = 0;
    uint32_t src_ip = 0;
    uint16_t src_port = 0;
    uint32_t dst_ip = 0;
    uint16_t dst_port = 0;
    std::vector<uint8_t> bytes;
};
std::string FormatRecordLine(const RecordedDatagram& d);
bool ParseRecordLine(const std::string& line, RecordedDatagram* out);
// Reads every well-formed line; false only when the file cannot be opened.
bool ReadRecordFile(const std::string& path, std::vector<RecordedDatagram>* out);

// A line of the event record (--events): one thing a switch did, as a flat
// JSON object. The first line is {"ms": 0, "event": "start", "clock_ms": N},
// ms 0 on CLOCK_MONOTONIC; every other line has "ms", "mac" and "event":
//   "request"  a management request it took up: command, sequence, from
//   "dropped"  something it left unanswered or unsent on purpose: reason
//              (loss_in, loss_out, silent, awaiting_image, receiving_image,
//              rebooting, down), channel (management or tftp), what was
//              dropped, and from whom when it was received
//   "sent"     a datagram it sent: channel, to, and for management command,
//              result, sequence, copy (0, then its duplicates), late_ms and
//              fault (what makes the reply wrong on purpose, comma-separated);
//              for TFTP opcode and block
//   "state"    a change of its state: change (settings, password,
//              dhcp_refresh, trigger, transfer, image, tftp_error,
//              tftp_abandoned, trigger_expired, back, down) and its values
// Texts are the switch's bytes: 0x80..0xFF and control bytes as \u00XX.
struct SimEvent {
    struct Field {
        std::string key;
        std::string text;
        int64_t number = 0;
        bool is_number = false;
    };
    std::vector<Field> fields;

    SimEvent& Add(const std::string& key, const std::string& text);
    SimEvent& Add(const std::string& key, const char* text) { return Add(key, std::string(text)); }
    SimEvent& Add(const std::string& key, int64_t number);
    const Field* Find(const std::string& key) const;
    bool Has(const std::string& key) const { return Find(key) != nullptr; }
    // The field's text (empty when absent or a number) and number (`absent`
    // when absent or a text).
    std::string Text(const std::string& key) const;
    int64_t Number(const std::string& key, int64_t absent = -1) const;
};
std::string FormatEventLine(const SimEvent& e);
// Reads what FormatEventLine writes: one object of strings and integers.
bool ParseEventLine(const std::string& line, SimEvent* out);
bool ReadEventFile(const std::string& path, std::vector<SimEvent>* out);

// Image rule: "QWFW" then the version text up to the first 0 byte, at most
// 20 bytes. True (and the version) for a good image.
inline constexpr char kImageMagic[] = "QWFW";
bool ParseFirmwareImage(const std::vector<uint8_t>& image, std::string* version);
// A good image of `size` bytes (at least magic + version + 0) for tests.
std::vector<uint8_t> MakeFirmwareImage(const std::string& version, std::size_t size);

// Text helpers shared by the config, the record and the program.
bool ParseMac(const std::string& text, Mac* out);
std::string FormatMac(const Mac& mac);         // 00:11:22:33:44:AA
std::string MacFileName(const Mac& mac);       // 0011223344AA.bin
bool ParseIpv4(const std::string& text, uint32_t* out);
std::string FormatIpv4(uint32_t ip);

}  // namespace quorwin::sim
