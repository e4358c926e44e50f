#pragma once

#include <string>

namespace ZTL {

// The bundle version ("CFBundleVersion") of an application folder, read from the property list
// "Contents/Info.plist" (or "Info.plist") inside it; empty when there is none or it is not UTF-8.
std::string ReadBundleVersion(const std::string& bundlePath);
// The string value of any key of that property list; empty when there is none or it is not UTF-8.
std::string ReadBundleInfoString(const std::string& bundlePath, const std::string& key);
// The program that launching an application path runs: the path itself, or inside a bundle folder
// "Contents/MacOS/<CFBundleExecutable>". Empty when the bundle names no plain file name.
std::string BundleProgram(const std::string& path);

}  // namespace ZTL
