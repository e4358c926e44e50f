/*
 * Copies a folder tree by recursion: each call checks both paths, makes one destination folder,
 * then copies its files and calls itself for its sub-folders.
 */
#include "app/services/CopyDir.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

bool CopyDir(const std::string& source, const std::string& destination) {
    try {
        // The caller names the source, so a link to a folder is taken there; below it, never.
        if (!fs::exists(source) || !fs::is_directory(source)) {
            std::cerr << "Source directory " << source << " does not exist or is not a directory."
                      << std::endl;
            return false;
        }
        // Looks at the path itself without following a link, so even a link that points nowhere
        // counts as an existing destination.
        if (fs::exists(fs::symlink_status(destination))) {
            std::cerr << "Destination directory " << destination << " already exists." << std::endl;
            return false;
        }
        if (!fs::create_directory(destination)) {
            std::cerr << "Unable to create destination directory" << destination << std::endl;
            return false;
        }
    } catch (const fs::filesystem_error& error) {
        std::cerr << error.what() << std::endl;
        return false;
    }
    std::error_code listError;
    // The error_code forms report a listing failure through listError instead of throwing, which
    // ends the loop.
    for (fs::directory_iterator it(source, listError), end; !listError && it != end;
         it.increment(listError)) {
        const fs::path target = fs::path(destination) / it->path().filename();
        try {
            const fs::file_status status = it->symlink_status();
            if (fs::is_directory(status)) {
                // A false result passes up through all levels and stops the copy; what was already
                // copied stays in place.
                if (!CopyDir(it->path().string(), target.string())) {
                    return false;
                }
            } else if (fs::is_regular_file(status)) {
                // With no options set, an existing target raises an error, which is caught below
                // so that the loop goes on to the next entry.
                fs::copy_file(it->path(), target, fs::copy_options::none);
            }
        } catch (const fs::filesystem_error& error) {
            std::cerr << error.what() << std::endl;
        }
    }
    if (listError) {
        std::cerr << listError.message() << std::endl;
    }
    return true;
}
