// tovrin-mkpackage --out <package> --manifest <package.ini> [--file <name>=<source>]...
// Writes the installation package read by the Windows Installer stand-in.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Package.h"

// Options are read in pairs, so a trailing argument without a value is never looked at: with four
// arguments, argv[1] and argv[2] are read, then the loop ends because 4 < 4 is false and argv[3]
// is ignored. Usage errors return 2 and failures return 1.
int main(int argc, char** argv) {
    std::string out, manifestPath;
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--out") {
            out = value;
        } else if (option == "--manifest") {
            manifestPath = value;
        } else if (option == "--file") {
            // The split is at the first '=', so a name cannot hold '=' but a source path can:
            // "a=b=c" gives the name "a" and the source "b=c".
            auto eq = value.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "tovrin-mkpackage: --file needs name=source\n");
                return 2;
            }
            files.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else {
            std::fprintf(stderr, "tovrin-mkpackage: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (out.empty() || manifestPath.empty()) {
        std::fprintf(stderr, "usage: tovrin-mkpackage --out PACKAGE --manifest INI [--file NAME=SOURCE]...\n");
        return 2;
    }
    std::ifstream in(manifestPath);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    auto manifest = win::package::ParseManifest(text.str(), &error);
    // The stream is tested after parsing, so a missing or unreadable manifest is reported even if
    // its empty text parsed.
    if (!in || !manifest) {
        std::fprintf(stderr, "tovrin-mkpackage: %s: %s\n", manifestPath.c_str(), error.c_str());
        return 1;
    }
    if (!win::package::WritePackage(out, *manifest, files, &error)) {
        std::fprintf(stderr, "tovrin-mkpackage: %s\n", error.c_str());
        // A failed write is removed so that no partial package stays at the output path.
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}
