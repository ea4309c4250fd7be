// kinstall: boots the emulated PC and runs the installation on it.
#include <cstdio>

int main() {
    std::puts("kinstall: not yet wired");
    return 0;
}
