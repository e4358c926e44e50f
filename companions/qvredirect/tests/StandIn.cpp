// A stand-in for the programs the redirector starts. Started with "--stay" it waits until it is
// killed (a running application to find); otherwise it records its arguments, each ended by a NUL,
// in "<its own program>.args" (written beside and renamed, so a reader sees all or nothing).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--stay") == 0) {
        for (;;) {
            ::pause();
        }
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    const std::string record = std::string(self, static_cast<size_t>(length)) + ".args";
    const std::string temporary = record + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    }
    const bool written = std::fclose(file) == 0;
    return written && std::rename(temporary.c_str(), record.c_str()) == 0 ? 0 : 1;
}
