/*
 * Gives one test its own temporary directory as platform root. The constructor creates it with
 * mkdtemp and installs settings that point there, with process scoping on. The destructor kills
 * the pids listed in started, drops those settings, then deletes the tree. The helpers write and
 * read files relative to the root, place the probe program next to its key=value configuration,
 * and poll a probe's output file until enough lines exist.
 */
#pragma once
// A temporary platform root for one test: every stand-in works below it, the
// process enumerations see only processes started with it.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "PlatformRoot.h"

namespace setup_test {

namespace fs = std::filesystem;

class TestRoot {
public:
    TestRoot() {
        char pattern[] = "/tmp/tovrin-setup-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so pattern must be a writable array; dir keeps its
        // own copy of the resulting path.
        dir = ::mkdtemp(pattern);
        win::PlatformSettings s;
        s.root = dir;
        s.scopeProcesses = true;
        scoped_ = std::make_unique<win::ScopedPlatformSettings>(s);
    }
    ~TestRoot() {
        // SIGKILL because a probe may ignore SIGTERM; this runs before the settings are dropped
        // and the tree is removed.
        for (pid_t pid : started) ::kill(pid, SIGKILL);  // only what the test started
        scoped_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        fs::remove_all(dir, ec);
    }
    win::PlatformSettings& settings() { return win::Settings(); }

    fs::path write(const std::string& relative, const std::string& content) {
        fs::path p = dir / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(dir / relative, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Copies the probe program to <root>/<relative> with its configuration.
    fs::path probe(const std::string& relative, const std::map<std::string, std::string>& conf) {
        fs::path p = dir / relative;
        fs::create_directories(p.parent_path());
        fs::copy_file(fs::path(TOVRIN_BIN_DIR) / "setup_probe", p, fs::copy_options::overwrite_existing);
        std::ofstream c(p.string() + ".probe");
        for (const auto& [k, v] : conf) c << k << "=" << v << "\n";
        return p;
    }
    // Waits until the file has at least `lines` lines (probe output).
    std::string waitForLines(const std::string& relative, int lines, int timeoutMs = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string text;
        do {
            text = read(relative);
            int n = 0;
            // Counts newline characters only, so an unfinished last line is not counted: "a\nb"
            // gives 1.
            for (char c : text) n += c == '\n';
            if (n >= lines) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return text;
    }
    static pid_t pidIn(const std::string& line) {
        auto at = line.find("pid=");
        // atoi stops at the first non-digit: "uid=0 pid=123 cwd=/" gives 123, and a line without
        // "pid=" gives 0.
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(line.c_str() + at + 4));
    }

    fs::path dir;
    std::vector<pid_t> started;

private:
    std::unique_ptr<win::ScopedPlatformSettings> scoped_;
};

}  // namespace setup_test
