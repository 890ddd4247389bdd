// Stands in for Tovrin Config in the package until the tool is built.
#include <cstdio>

int main() {
    std::puts("Tovrin Config is not part of this build; this placeholder was packaged instead.");
    return 0;
}
