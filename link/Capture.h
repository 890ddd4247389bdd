#pragma once
// The message cutter: cuts a received byte stream into messages at a finish
// marker. No start marker: outside a message any byte starts one. The marker's
// last byte is not delivered; its earlier bytes are (CR LF delivers the CR).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace comlink {

class Capture {
public:
    static constexpr std::size_t kDefaultMaxLength = 999;

    explicit Capture(std::string finishMarker = "\r\n", std::size_t maxLength = kDefaultMaxLength);

    void setFinishMarker(std::string marker);
    const std::string& finishMarker() const { return marker_; }
    void setActive(bool on);
    bool active() const { return active_; }
    // Drops a half-received message.
    void reset();

    // Feeds received bytes; each completed message goes to onMessage at once.
    void feed(std::string_view bytes);

    std::function<void(const std::string&)> onMessage;

private:
    void feedByte(char c);

    std::string marker_;
    std::size_t maxLength_;
    bool active_ = true;
    bool inMessage_ = false;
    std::string message_;
    std::string window_;
};

}  // namespace comlink
