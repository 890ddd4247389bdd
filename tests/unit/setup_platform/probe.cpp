// Test program. Reads "<own path>.probe" (key=value lines):
//   out=<file>      append one line: uid, pid, cwd and the arguments
//   sleep_ms=<n>    stay alive that long
//   ignore_term=1   ignore SIGTERM
//   exit=<n>        exit code (above 255 through $TOVRIN_EXIT_CODE_FILE)
//   code_text=<t>   write t to $TOVRIN_EXIT_CODE_FILE, then end with exit
//   then_write=<file>  after the sleep, write then_text there ("\n" for a line break, "\t" a tab)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::map<std::string, std::string> conf;
    std::ifstream in(self.string() + ".probe");
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (conf["ignore_term"] == "1") signal(SIGTERM, SIG_IGN);
    if (!conf["out"].empty()) {
        std::ofstream out(conf["out"], std::ios::app);
        out << "uid=" << getuid() << " pid=" << getpid()
            << " cwd=" << std::filesystem::current_path(ec).string() << " args=";
        for (int i = 1; i < argc; ++i) out << (i > 1 ? "|" : "") << argv[i];
        out << "\n";
    }
    int sleepMs = std::atoi(conf["sleep_ms"].c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    // "\n" and "\t" in a value stand for a line break and a tab.
    auto unescape = [](const std::string& raw) {
        std::string text;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == 't')) {
                text += raw[i + 1] == 'n' ? '\n' : '\t';
                ++i;
            } else {
                text += raw[i];
            }
        }
        return text;
    };
    if (!conf["then_write"].empty()) std::ofstream(conf["then_write"]) << unescape(conf["then_text"]);
    unsigned long code = std::strtoul(conf["exit"].c_str(), nullptr, 10);
    if (conf.count("code_text")) {
        if (const char* file = std::getenv("TOVRIN_EXIT_CODE_FILE"))
            std::ofstream(file, std::ios::binary) << unescape(conf["code_text"]);
        return static_cast<int>(code);
    }
    if (code > 255) {
        if (const char* file = std::getenv("TOVRIN_EXIT_CODE_FILE")) std::ofstream(file) << code;
        return 1;
    }
    return static_cast<int>(code);
}
