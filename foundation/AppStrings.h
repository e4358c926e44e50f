/*
 * Holds five texts, copied in at construction, and hands them out by reference. Since the members
 * are const, threads can read them without a lock; a change of identity means building a new
 * object.
 */
#pragma once

#include <string>

namespace ZT {

// The identity texts of a program, fixed at construction and shared through RefPtr.
class AppStrings {
  public:
    // All five parameters have the same type, so the compiler does not notice two swapped
    // arguments.
    AppStrings(const std::string& brand, const std::string& appName,
               const std::string& installFolderName, const std::string& projectName,
               const std::string& subProjectName)
        : _brand(brand),
          _appName(appName),
          _installFolderName(installFolderName),
          _projectName(projectName),
          _subProjectName(subProjectName) {}
    virtual ~AppStrings() = default;

    // The reference is valid only while this object lives.
    const std::string& getBrand() const { return _brand; }
    const std::string& getAppName() const { return _appName; }
    const std::string& getInstallFolderName() const { return _installFolderName; }
    const std::string& getProjectName() const { return _projectName; }
    const std::string& getSubProjectName() const { return _subProjectName; }

  private:
    const std::string _brand;
    const std::string _appName;
    const std::string _installFolderName;
    const std::string _projectName;
    const std::string _subProjectName;
};

}  // namespace ZT
