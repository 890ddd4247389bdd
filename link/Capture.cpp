#include "Capture.h"

namespace comlink {

Capture::Capture(std::string finishMarker, std::size_t maxLength)
    : marker_(std::move(finishMarker)), maxLength_(maxLength) {}

void Capture::setFinishMarker(std::string marker) {
    marker_ = std::move(marker);
    reset();
}

void Capture::setActive(bool on) {
    if (on != active_) reset();
    active_ = on;
}

void Capture::reset() {
    inMessage_ = false;
    message_.clear();
    window_.clear();
}

void Capture::feed(std::string_view bytes) {
    if (!active_) return;
    for (char c : bytes) feedByte(c);
}

void Capture::feedByte(char c) {
    if (c == '\0') c = ' ';
    if (marker_.empty()) return;
    if (!inMessage_) {
        // The first byte is never tested against the marker, but it does enter the
        // window, so that an empty line ("\r\n") ends at its LF instead of swallowing
        // the next sentence.
        inMessage_ = true;
        message_.assign(1, c);
        window_.assign(1, c);
        return;
    }
    window_ += c;
    if (window_.size() > marker_.size()) window_.erase(0, window_.size() - marker_.size());
    if (window_ == marker_) {
        std::string done;
        done.swap(message_);
        inMessage_ = false;
        window_.clear();
        if (onMessage) onMessage(done);
        return;
    }
    message_ += c;
    if (message_.size() > maxLength_) message_.erase(0, message_.size() - maxLength_);
}

}  // namespace comlink
