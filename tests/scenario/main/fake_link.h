#pragma once
// A scripted peer for exact step-machine tests: records every frame the tool
// writes with its time and answers through a responder after a fixed delay.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Scheduler.h"
#include "SerialPort.h"

struct Written {
    rt::Millis at;
    int port;
    std::string body;  // between the start character and the "*"
};

class FakeLink : public comlink::PortProvider {
public:
    std::set<int> ports;                 // ports that exist
    std::set<int> refuse;                // ports that exist but cannot be opened now
    std::vector<Written> written;        // every frame, in order
    std::map<int, int> opens;            // successful opens per port
    rt::Millis replyDelay = 20;
    // Given a sentence body, the reply line (without CR LF), or nothing.
    std::function<std::optional<std::string>(int port, const std::string& body)> responder;

    std::unique_ptr<comlink::SerialDevice> open(int number, int) override {
        if (!ports.count(number) || refuse.count(number))
            throw comlink::PortError("COM" + std::to_string(number) + " cannot be opened");
        ++opens[number];
        auto d = std::make_unique<Device>(*this, number);
        live_[number] = d.get();
        return d;
    }
    QString deviceName(int number) const override { return QStringLiteral("/dev/fake%1").arg(number); }

    bool isOpen(int port) const { return live_.count(port) != 0; }
    // Sends a line to the tool as the transponder would.
    void inject(int port, const std::string& line) {
        auto it = live_.find(port);
        if (it != live_.end() && it->second->onBytes) it->second->onBytes(line + "\r\n");
    }
    std::vector<Written> bodies(const std::string& prefix) const {
        std::vector<Written> out;
        for (const auto& w : written)
            if (w.body.rfind(prefix, 0) == 0) out.push_back(w);
        return out;
    }

private:
    class Device : public comlink::SerialDevice {
    public:
        Device(FakeLink& link, int port) : link_(link), port_(port) {}
        ~Device() override { link_.live_.erase(port_); }
        void write(std::string_view bytes) override {
            std::string frame(bytes);
            auto star = frame.find('*');
            std::string body = frame.substr(1, star == std::string::npos ? std::string::npos : star - 1);
            link_.written.push_back({rt::CurrentScheduler().now(), port_, body});
            if (!link_.responder) return;
            if (auto reply = link_.responder(port_, body)) {
                int port = port_;
                FakeLink* link = &link_;
                std::string line = *reply;
                rt::CurrentScheduler().postAfter(link_.replyDelay,
                                                 [link, port, line] { link->inject(port, line); });
            }
        }
        void setBaudRate(int) override {}

    private:
        FakeLink& link_;
        int port_;
    };
    std::map<int, Device*> live_;
};
