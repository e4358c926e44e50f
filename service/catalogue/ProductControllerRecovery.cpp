// After the product database had to start empty: the products the deploy helper registered come
// back from the registration records it keeps beside their receipts, while their files are in
// place, so that they are listed and can be uninstalled again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <log4cpp/Category.hh>

#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "model/UniqueFd.h"
#include "model/Version.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/TesselProductData.h"

namespace ZT {
namespace {

constexpr const char* kRecordSuffix = "-receipt.json";
// A record is a product record with its file list; anything larger is not one.
constexpr off_t kMaxRecordBytes = 4 * 1024 * 1024;

log4cpp::Category& recoveryLog() {
    return log4cpp::Category::getInstance("products");
}

// The records decide which files root deletes at uninstall: only files and folders that root
// (or the service's own user) owns and nobody else may write count.
bool ownedByService(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool endsWithRecordSuffix(const std::string& name) {
    const size_t length = std::strlen(kRecordSuffix);
    return name.size() > length && name.compare(name.size() - length, length, kRecordSuffix) == 0;
}

// The record of the entry, when it is a trusted file that reads as a product of its own name.
bool readRecord(int folder, const std::string& name, ZTL::ProductData& record) {
    log4cpp::Category& log = recoveryLog();
    const ZTL::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedByService(st) ||
        st.st_size > kMaxRecordBytes) {
        log.warn("Installation record '" + name + "' is not a file of the service's: ignored");
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd.get(), &text[done], text.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    try {
        if (!record.ParseJsonText(text)) {
            log.warn("Installation record '" + name + "' does not read");
            return false;
        }
    } catch (const std::exception& error) {
        log.warn("Installation record '" + name + "' does not read: " + error.what());
        return false;
    }
    const std::string identifier = record.GetValue(ZTL::kProductIdentifierKey);
    const std::string version = record.GetValue(ZTL::kProductVersionKey);
    if (identifier.empty() || version.empty() ||
        name != identifier + "_v" + version + kRecordSuffix) {
        log.warn("Installation record '" + name + "' names another product: ignored");
        return false;
    }
    return true;
}

bool anyInPlace(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    });
}

}  // namespace

size_t ProductController::registerProductsFromReceipts() {
    log4cpp::Category& log = recoveryLog();
    const std::string folder = receiptsFolder();
    const ZTL::UniqueFd dir(
        ZTL::FileUtils::OpenNoFollow(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    struct stat st;
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || !ownedByService(st)) {
        log.warn("The receipts folder '" + folder +
                 "' is not the service's: no product registered from it");
        return 0;
    }
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dir.get()))) {
        while (const dirent* entry = ::readdir(listing)) {
            if (endsWithRecordSuffix(entry->d_name)) {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(listing);
    }

    std::vector<ZTL::ProductData> records;
    for (const std::string& name : names) {
        ZTL::ProductData record;
        if (!readRecord(dir.get(), name, record)) {
            continue;
        }
        if (!anyInPlace(record.GetInstalledFilePaths())) {
            log.info("The files of '" + name + "' are gone: not registered again");
            continue;
        }
        records.push_back(record);
    }
    // Older versions first, so that a later one replaces them as its update did.
    std::sort(records.begin(), records.end(),
              [](const ZTL::ProductData& a, const ZTL::ProductData& b) {
                  const std::string ida = a.GetValue(ZTL::kProductIdentifierKey);
                  const std::string idb = b.GetValue(ZTL::kProductIdentifierKey);
                  if (ida != idb) {
                      return ida < idb;
                  }
                  return Version(a.GetValue(ZTL::kProductVersionKey)) <
                         Version(b.GetValue(ZTL::kProductVersionKey));
              });

    size_t registered = 0;
    for (ZTL::ProductData& record : records) {
        const std::vector<std::string> paths = record.GetInstalledFilePaths();
        record.ClearInstalledFilePaths();
        const std::string key = record.GetValue(ZTL::kProductIdentifierKey) + " v" +
                                record.GetValue(ZTL::kProductVersionKey);
        try {
            addOrUpdateProduct(TesselProductData(record), paths);
            ++registered;
            log.notice("Registered " + key + " again from its installation record");
        } catch (const std::exception& error) {
            log.error("Could not register " + key + " again: " + error.what());
        }
    }
    return registered;
}

}  // namespace ZT
