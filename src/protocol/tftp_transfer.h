// SPDX-License-Identifier: GPL-3.0-or-later
// The client side of one firmware write over TFTP: lock-step 512-byte blocks,
// one datagram in flight, resends driven by the owner's periodic timer.
//
// The transfer owns no socket, no timer and no file: it is fed received
// datagrams and timer ticks, and it asks its host to send, to read a block of
// the image, to (re)start or stop the resend timer and to show texts. That
// keeps every rule of the exchange testable without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorwin {

inline constexpr uint16_t kTftpClientPort = 64517;
inline constexpr int kTftpMaxResends = 20;
// Block numbers are 16 bits and never wrap: the last possible block is 65535,
// which must be the short one.
inline constexpr int64_t kTftpMaxImageSize = 65535LL * 512 - 1;  // 33,553,919

class TftpTransferHost {
public:
    virtual ~TftpTransferHost() = default;
    // Sends to port 69 of `ip` (host order); false when the send failed (the
    // host has told the user).
    virtual bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) = 0;
    // Reads block `index` (0-based, 512 bytes from index*512) of the image
    // into out[0..512); sets *count and the file's present length (the
    // transfer takes it from block 0 only). False when the image cannot be
    // opened.
    virtual bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count,
                                int64_t* image_size) = 0;
    virtual void StartResendTimer() = 0;  // (re)starts the periodic timer
    virtual void StopResendTimer() = 0;
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void ShowProgress(const std::string& text) = 0;
};

enum class TftpState {
    Idle,              // nothing started, or reset
    WriteRequestSent,  // awaiting the acknowledgement of block 0
    DataSent,          // a full block is out, awaiting its acknowledgement
    FinalBlockSent,    // the short (possibly empty) last block is out
    Finished,          // the switch acknowledged the final block
    Failed,            // the switch is given up (error packet, no answer, bad file)
    SendFailed,        // a send failed: the whole run stops
};

// What the owner does next after an event.
enum class TftpOutcome {
    Continue,    // still transferring (or the event was ignored)
    Finished,    // hand the switch to the rediscovery
    Failed,      // mark the switch failed and go on with the next one
    SendFailed,  // stop the run, marking the rest
};

class TftpTransfer {
public:
    explicit TftpTransfer(TftpTransferHost& host) : host_(host) {}

    // Sends the write request of `filename` (bytes as they go on the wire) to
    // `dest`, the only address whose answers count. A failed first send stops
    // the run like any other failed send. The image's length is taken here,
    // with its first block, and exactly that many bytes are sent: a file that
    // grows afterwards goes out as it was then, and a block that reads short
    // of that length (the file shrank) fails the switch with "Illegal file !"
    // before any final block goes out.
    TftpOutcome Start(const std::string& filename, uint32_t dest);
    // One received datagram and the address it came from (its port is not
    // looked at: answers from another port of the switch count all the same).
    TftpOutcome OnDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip);
    TftpOutcome OnResendTimer();
    // Back to Idle with every count zero.
    void Reset();

    TftpState State() const { return state_; }
    bool Active() const;
    uint32_t Destination() const { return dest_; }
    // Sum of the byte counts of every block sent (a re-read block counts again).
    int64_t BytesRead() const { return bytes_read_; }
    // The image's length as this transfer found it, once its first block is
    // out (0 before): what it sends, whatever the file does afterwards.
    int64_t ImageSize() const { return image_size_; }
    int Resends() const { return resends_; }

    // "Upgrade..%ld/%ld bytes" and its failure form, from the present counts.
    std::string ProgressText() const;
    std::string FailureProgressText() const;
    // "Complete..%ld/%ld bytes": the switch came back.
    std::string CompleteText() const;

private:
    TftpOutcome SendNextBlock(uint16_t acked_block);
    // The bytes block `index` holds of an image of length_ bytes.
    std::size_t BlockLength(uint32_t index) const;
    TftpOutcome Fail(const std::string& status);
    // The end of a switch that has had every resend without progress.
    TftpOutcome FailUnanswered();
    TftpOutcome SendStored();

    TftpTransferHost& host_;
    TftpState state_ = TftpState::Idle;
    std::vector<uint8_t> last_;  // the datagram a tick resends
    uint32_t dest_ = 0;
    uint16_t block_ = 0;  // the acknowledged block that caused the last data block
    int resends_ = 0;
    int64_t image_size_ = 0;  // as shown: length_ once a block is out
    int64_t length_ = -1;     // the image's length as the transfer started; -1: not read yet
    int64_t bytes_read_ = 0;
    // The next block, read while the one before it awaits its acknowledgement.
    uint8_t ahead_[512] = {};
    std::size_t ahead_count_ = 0;
    int64_t ahead_size_ = 0;
    uint32_t ahead_index_ = 0;
    bool ahead_valid_ = false;
};

}  // namespace quorwin
