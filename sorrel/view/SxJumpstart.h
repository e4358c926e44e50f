#pragma once

#include <string>

namespace ZT {
class Logger;
}  // namespace ZT

namespace SX_2_3 {

// Starts the renderer server when no server answers on its socket. The configuration names the
// executable and a logger; a process-wide default fills what a caller leaves unset.
class SxJumpstart {
  public:
    class Config {
      public:
        virtual ~Config() = default;
        // Unset values (an empty path, a null logger) take the other's; set ones stay.
        virtual void fillUnsetValuesFrom(const Config& other);

        std::string path;
        ZT::Logger* logger = nullptr;  // not owned
    };

    static constexpr const char* kLogComponent = "SxJumpstart";

    // Meant to be set before remote views are built: the default is not guarded.
    static void SetDefaultConfig(const Config& config);
    // The server next to the framework, unless SetDefaultConfig named another.
    static const Config& GetDefaultConfig();
    // Starts the executable from an argument vector, without waiting; false when it is missing
    // or cannot be started.
    static bool LaunchServer(const Config& config);

  private:
    static Config s_defaultConfig;
    static bool s_defaultConfigSet;
};

}  // namespace SX_2_3
