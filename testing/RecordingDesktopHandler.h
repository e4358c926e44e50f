#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TestRoot.h"

namespace ZT {
namespace test {

// A desktop entry in the test root's XDG folders, made the default application for web
// addresses and text files; its command appends each argument it gets to a file, so that a test
// reads back what the desktop was asked to open. Construct it before anything asks GIO for
// applications (GIO keeps what it read).
class RecordingDesktopHandler {
  public:
    static constexpr const char* kEntryName = "zt-recording-handler.desktop";
    static constexpr const char* kTypes =
        "x-scheme-handler/http;x-scheme-handler/https;text/plain;";

    // The types it takes, each followed by ";" (web addresses and text files by default).
    explicit RecordingDesktopHandler(const std::string& types = kTypes) {
        namespace fs = std::filesystem;
        const fs::path folder = TestRoot::makeFolder("recording-handler");
        _record = (folder / "opened.log").string();
        const fs::path command = folder / "handler.sh";
        write(command, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + _record + "'\n");
        chmod(command.c_str(), 0755);
        const fs::path data = std::getenv("XDG_DATA_HOME");
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        write(data / "applications" / kEntryName,
              "[Desktop Entry]\nType=Application\nName=Recording handler\nExec=" +
                  command.string() + " %u\nMimeType=" + types + "\nNoDisplay=true\n");
        std::string defaults = "[Default Applications]\n";
        std::stringstream list(types);
        std::string type;
        while (std::getline(list, type, ';')) {
            defaults += type + "=" + kEntryName + "\n";
        }
        write(config / "mimeapps.list", defaults);
    }

    // Every argument the handler got so far, in order.
    std::vector<std::string> opened() const {
        std::ifstream in(_record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Waits until `count` arguments arrived (the handler runs detached); what arrived by then.
    std::vector<std::string> waitForOpened(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::vector<std::string> lines = opened();
        while (lines.size() < count && std::chrono::steady_clock::now() < end) {
            usleep(20 * 1000);
            lines = opened();
        }
        return lines;
    }

  private:
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::string _record;
};

}  // namespace test
}  // namespace ZT
