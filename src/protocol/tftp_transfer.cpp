// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/tftp_transfer.h"

#include <algorithm>
#include <cstdio>

#include "protocol/tftp_packets.h"

namespace quorwin {
namespace {

const char kStatusWriteRequest[] = "TFTP-TX write request...";
const char kStatusData[] = "TFTP-TX data...";
const char kStatusIllegalFile[] = "Illegal file !";
const char kStatusNoAnswer[] = "TFTP-Tx failure.Device didn't exist!";
const char kStatusFinished[] = "TFTP-TX finish.Check the device alive?";

std::string CountsText(const char* prefix, int64_t done, int64_t total) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%lld/%lld bytes", prefix, static_cast<long long>(done),
                  static_cast<long long>(total));
    return buf;
}

}  // namespace

bool TftpTransfer::Active() const {
    return state_ == TftpState::WriteRequestSent || state_ == TftpState::DataSent ||
           state_ == TftpState::FinalBlockSent;
}

std::string TftpTransfer::CompleteText() const { return CountsText("Complete..", bytes_read_, image_size_); }

std::string TftpTransfer::ProgressText() const {
    return CountsText("Upgrade..", bytes_read_, image_size_);
}

std::string TftpTransfer::FailureProgressText() const {
    return CountsText("Upgrade fail..", bytes_read_, image_size_);
}

void TftpTransfer::Reset() {
    host_.StopResendTimer();
    state_ = TftpState::Idle;
    last_.clear();
    dest_ = 0;
    block_ = 0;
    resends_ = 0;
    image_size_ = 0;
    length_ = -1;
    bytes_read_ = 0;
    ahead_valid_ = false;
}

TftpOutcome TftpTransfer::Start(const std::string& filename, uint32_t dest) {
    host_.ShowStatus(kStatusWriteRequest);
    last_ = BuildTftpWriteRequest(filename, "octet");
    dest_ = dest;
    block_ = 0;
    resends_ = 0;
    // The image's length is this transfer's from now on; block 1 is read with
    // it. A failed read is not reported here: block 1's turn reads again.
    ahead_index_ = 0;
    ahead_valid_ = host_.ReadImageBlock(0, ahead_, &ahead_count_, &ahead_size_);
    length_ = ahead_valid_ ? ahead_size_ : -1;
    state_ = TftpState::WriteRequestSent;
    const TftpOutcome sent = SendStored();
    if (sent == TftpOutcome::Continue) host_.StartResendTimer();
    return sent;
}

TftpOutcome TftpTransfer::SendStored() {
    if (!host_.SendTftp(last_.data(), last_.size(), dest_)) {
        host_.StopResendTimer();
        state_ = TftpState::SendFailed;
        return TftpOutcome::SendFailed;
    }
    return TftpOutcome::Continue;
}

TftpOutcome TftpTransfer::Fail(const std::string& status) {
    host_.StopResendTimer();
    host_.ShowStatus(status);
    state_ = TftpState::Failed;
    return TftpOutcome::Failed;
}

TftpOutcome TftpTransfer::OnDatagram(const uint8_t* data, std::size_t len, uint32_t source_ip) {
    // Outside a transfer nothing from the switch may start or end one: a stray
    // acknowledgement during the trigger would otherwise send data unasked.
    if (!Active() || data == nullptr) return TftpOutcome::Continue;
    const TftpPacket p = ParseTftpPacket(data, len);
    if (source_ip != dest_) return TftpOutcome::Continue;

    if (p.opcode == TFTP_ERROR) {
        // A packet too short to hold a code still ends the switch, with no text.
        host_.ShowProgress(FailureProgressText());
        return Fail(p.error_text);
    }
    if (p.opcode != TFTP_ACK || !p.complete) return TftpOutcome::Continue;

    // Only an acknowledgement that moves the transfer on clears the resend
    // count (SendNextBlock does): a switch that keeps acknowledging a wrong
    // block is given up like a silent one.
    const uint16_t sent_block = static_cast<uint16_t>(block_ + 1);
    if (state_ == TftpState::FinalBlockSent && p.block == sent_block) {
        host_.StopResendTimer();
        host_.ShowStatus(kStatusFinished);
        state_ = TftpState::Finished;
        return TftpOutcome::Finished;
    }
    if (p.block == 0 && state_ != TftpState::FinalBlockSent) {
        // The answer to the write request, or a late duplicate of it: the data
        // phase (re)starts with block 1. A duplicate moves nothing on, so the
        // block 1 it brings out again is one more resend. Once the final block
        // is out the switch may be writing its flash: no restart then, ACK 0
        // is as wrong as any other number and the final block keeps its timer.
        host_.StopResendTimer();
        const bool duplicate = state_ != TftpState::WriteRequestSent;
        const int resends = resends_;
        const TftpOutcome sent = SendNextBlock(0);
        if (!duplicate || sent != TftpOutcome::Continue) return sent;
        resends_ = resends + 1;
        return resends_ > kTftpMaxResends ? FailUnanswered() : sent;
    }
    if (state_ == TftpState::DataSent && p.block == sent_block) {
        host_.StopResendTimer();
        return SendNextBlock(p.block);
    }
    // Any other block number only proves the switch is alive.
    return TftpOutcome::Continue;
}

std::size_t TftpTransfer::BlockLength(uint32_t index) const {
    const int64_t left = length_ - static_cast<int64_t>(index) * static_cast<int64_t>(kTftpBlockSize);
    return static_cast<std::size_t>(std::clamp<int64_t>(left, 0, static_cast<int64_t>(kTftpBlockSize)));
}

TftpOutcome TftpTransfer::SendNextBlock(uint16_t acked_block) {
    if (acked_block == 0xFFFF) {  // block 0 would follow
        host_.ShowStatus(kStatusData);
        return Fail(kStatusIllegalFile);
    }

    // The block read ahead while the previous one was on the wire, when it is
    // the one asked for and whole; otherwise (the first block, a restart, a
    // read ahead that came short) read it now, and that read decides.
    const uint32_t index = acked_block;
    if (!ahead_valid_ || ahead_index_ != index || (length_ >= 0 && ahead_count_ < BlockLength(index))) {
        ahead_valid_ = host_.ReadImageBlock(index, ahead_, &ahead_count_, &ahead_size_);
        ahead_index_ = index;
        if (!ahead_valid_) {
            host_.ShowStatus(kStatusData);
            return Fail(kStatusIllegalFile);
        }
    }
    ahead_valid_ = false;
    if (length_ < 0) length_ = ahead_size_;
    image_size_ = length_;
    // Too long to number, or shorter now than when the transfer began: a
    // switch must never get a cut image marked as finished.
    const std::size_t count = BlockLength(index);
    if (image_size_ > kTftpMaxImageSize || ahead_count_ < count) {
        host_.ShowStatus(kStatusData);
        return Fail(kStatusIllegalFile);
    }
    bytes_read_ += static_cast<int64_t>(count);

    const uint16_t block = static_cast<uint16_t>(acked_block + 1);
    BuildTftpDataInto(last_, block, ahead_, count);
    block_ = acked_block;
    resends_ = 0;
    state_ = count < kTftpBlockSize ? TftpState::FinalBlockSent : TftpState::DataSent;

    // The block goes out first; the texts and the next read overlap with the
    // switch's answer instead of delaying it.
    const TftpOutcome sent = SendStored();
    host_.ShowStatus(kStatusData);
    host_.ShowProgress(ProgressText());
    if (sent != TftpOutcome::Continue) return sent;
    host_.StartResendTimer();
    if (state_ == TftpState::DataSent && block != 0xFFFF) {
        // A failed read is not reported here: the block is read again when
        // its turn comes, and that read decides.
        ahead_index_ = block;
        ahead_valid_ = host_.ReadImageBlock(block, ahead_, &ahead_count_, &ahead_size_);
    }
    return sent;
}

TftpOutcome TftpTransfer::OnResendTimer() {
    if (!Active()) {
        host_.StopResendTimer();
        return TftpOutcome::Continue;
    }
    if (SendStored() == TftpOutcome::SendFailed) return TftpOutcome::SendFailed;
    if (++resends_ > kTftpMaxResends) return FailUnanswered();
    return TftpOutcome::Continue;
}

TftpOutcome TftpTransfer::FailUnanswered() {
    host_.ShowProgress(FailureProgressText());
    resends_ = 0;
    block_ = 0;
    return Fail(kStatusNoAnswer);
}

}  // namespace quorwin
