/*
 * Keeps a log of one deployment's file changes and, at a later start, plays back the logs that a
 * dead process left behind. append() creates the file under a lock at the first record and syncs
 * each record before it returns, so a change has to be recorded before it is made. That lock ties
 * the two halves together: a live DeployJournal holds it, and RecoverAbandoned() replays only a
 * log whose lock it gets at once. There the bytes pass through parseRecords() into records, and
 * replay() turns those into deletions, restores and a report. Retire() deletes the log, while
 * Release() and the destructor leave it on disk to be replayed.
 */
#include "deploy/DeployJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "foundation/Logger.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

// Record tags.
constexpr const char* kPackageTag = "package";
// A "stashing" record alone leaves open whether the move happened; the "stashed" record with the
// same stash path settles it. Journals left on disk carry these words, so changing one makes
// replay() ignore the records written with the old word.
constexpr const char* kStashingTag = "stashing";
constexpr const char* kStashedTag = "stashed";
constexpr const char* kPlacementTag = "place";
// A journal larger than this is not one of ours.
constexpr off_t kMaxJournalBytes = 64 * 1024 * 1024;

LoggingComponent* journalLog() {
    return Logger::getSharedInstance()->getLoggingComponent("deploy");
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as present
// and gets removed or restored like other items.
bool pathExists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// write() may take only part of the bytes, so the loop goes on from where it stopped and retries
// after a signal. A result of 0 counts as failure, which keeps the loop from spinning without
// progress.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Syncing a file does not make its name durable; the folder needs its own fsync for a rename or
// unlink in it to survive a power loss.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct Record {
    std::string tag;
    std::vector<std::string> fields;
};

// Records are "<tag>( <length>:<bytes>)*\n"; a torn last record (the helper died while writing
// it) ends the list: the change it announced was never started.
std::vector<Record> parseRecords(const std::string& text) {
    // For example "place 4:/a/b\n" gives the tag "place"; the colon is at 7 and the length is 4,
    // so the field is "/a/b" and reading goes on at 7 + 1 + 4 = 12, the newline. Because lengths
    // are given, a path may itself contain spaces, colons or newlines.
    std::vector<Record> records;
    size_t at = 0;
    while (at < text.size()) {
        Record record;
        const size_t tagEnd = text.find_first_of(" \n", at);
        if (tagEnd == std::string::npos) {
            break;
        }
        record.tag = text.substr(at, tagEnd - at);
        at = tagEnd;
        bool whole = false;
        while (at < text.size()) {
            if (text[at] == '\n') {
                ++at;
                whole = true;
                break;
            }
            // The colon may be at most 20 bytes past the space, which leaves at most 19 digits:
            // such a number fits a 64-bit unsigned long, so stoul below cannot overflow.
            const size_t colon = text.find(':', at + 1);
            if (text[at] != ' ' || colon == std::string::npos || colon == at + 1 ||
                colon - at > 20) {
                break;
            }
            const std::string digits = text.substr(at + 1, colon - at - 1);
            if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) {
                break;
            }
            const size_t length = std::stoul(digits);
            // Compared by subtraction, since adding a huge length to the position could wrap round
            // and pass. The colon lies within the text, so the right side cannot go below zero.
            if (length > text.size() - colon - 1) {
                break;
            }
            record.fields.push_back(text.substr(colon + 1, length));
            at = colon + 1 + length;
        }
        if (!whole) {
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The slash test keeps a sibling with a longer name out: for the folder "/t/a-tmp1", the path
// "/t/a-tmp12/f" has a '2' where the slash must be.
bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find("/../") == std::string::npos;
}

// Root acts on what the journal names, and the temporary folder is shared: only a stash folder
// and journal that this user made, and nobody else may write, are believed.
bool isOwnPrivate(const struct stat& status) {
    // The journal is created with mode 0600, which passes; a folder with mode 0775 has the group
    // write bit set and is refused.
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct StashRecord {
    std::string original;
    std::string stash;
    bool moved = false;
};

void replay(const std::vector<Record>& records, DeployJournal::Recovery& recovery) {
    std::vector<StashRecord> stashes;
    std::vector<std::string> placed;
    for (const Record& record : records) {
        const auto& f = record.fields;
        if (record.tag == kPackageTag && f.size() == 2) {
            recovery.products.emplace_back(f[0], f[1]);
        } else if (record.tag == kStashingTag && f.size() == 2 &&
                   isInside(f[1], recovery.stashFolder) && !f[0].empty() && f[0][0] == '/') {
            stashes.push_back({f[0], f[1], false});
        } else if (record.tag == kStashedTag && f.size() == 1) {
            // Matched by stash path, not by original, because one original can be stashed more
            // than once in a deployment.
            for (StashRecord& stash : stashes) {
                stash.moved = stash.moved || stash.stash == f[0];
            }
        } else if (record.tag == kPlacementTag && f.size() == 1 && !f[0].empty() &&
                   f[0][0] == '/') {
            placed.push_back(f[0]);
        }
    }
    // Collected before anything is deleted, since a placement and the stashing of the same path
    // can come from different records.
    std::set<std::string> stashedOriginals;
    for (const StashRecord& stash : stashes) {
        stashedOriginals.insert(stash.original);
    }
    // What the deployment placed goes first, newest first; where an original was stashed its
    // restore below replaces it.
    for (auto path = placed.rbegin(); path != placed.rend(); ++path) {
        // The skip also protects originals when a recovery runs again: one restored by an earlier,
        // incomplete run is back at a path that may be listed as placed, and must not be deleted.
        if (stashedOriginals.count(*path) != 0 || !pathExists(*path)) {
            continue;
        }
        if (ZTL::FileUtils::DeleteNoFollow(*path) == 0) {
            ++recovery.removed;
        } else {
            logTo(journalLog(), kLogWarning, "Recovery could not remove placed item " + *path);
            recovery.complete = false;
        }
    }
    // Newest first matters when a path was stashed twice: the later copy is put back first, then
    // the earlier one replaces it, so the content from before the deployment is what remains.
    for (auto stash = stashes.rbegin(); stash != stashes.rend(); ++stash) {
        if (!pathExists(stash->stash)) {
            continue;  // never moved, or back in place already
        }
        // With no "stashed" record but the original gone, the move did finish and only its record
        // is lacking, so the restore below goes ahead.
        if (!stash->moved && pathExists(stash->original)) {
            // A move across file systems was cut short: which half is whole is unknown.
            logTo(journalLog(), kLogWarning,
                  "Recovery keeps both " + stash->original + " and its stashed copy " +
                      stash->stash + ": the move into the stash did not finish");
            recovery.complete = false;
            continue;
        }
        // Whatever stands at the original path is deleted before the move. If that deletion fails
        // the move is not tried, and the stashed copy stays where it is.
        if ((pathExists(stash->original) && ZTL::FileUtils::DeleteNoFollow(stash->original) != 0) ||
            !ZTL::FileUtils::Move(stash->stash, stash->original)) {
            logTo(
                journalLog(), kLogWarning,
                "Recovery could not restore original " + stash->original + " from " + stash->stash);
            recovery.complete = false;
            continue;
        }
        ++recovery.restored;
    }
}

}  // namespace

DeployJournal::DeployJournal(std::string stashFolder) : _folder(std::move(stashFolder)) {}

DeployJournal::~DeployJournal() {
    Release();
}

void DeployJournal::RecordPackage(const std::string& identifier, const std::string& version) {
    append(kPackageTag, {identifier, version});
}

void DeployJournal::RecordStashing(const std::string& originalPath, const std::string& stashPath) {
    append(kStashingTag, {originalPath, stashPath});
}

void DeployJournal::RecordStashed(const std::string& stashPath) {
    append(kStashedTag, {stashPath});
}

void DeployJournal::RecordPlacement(const std::string& path) {
    append(kPlacementTag, {path});
}

// Does nothing once the journal was dropped or released, or without a stash folder. The caller
// gets no error: a failure ends in drop(), and the deployment goes on without a journal.
void DeployJournal::append(const std::string& tag, const std::vector<std::string>& fields) {
    if (_dropped || _folder.empty()) {
        return;
    }
    const std::string path = ZTL::FileUtils::AppendFilePathComponent(_folder, kFileName);
    if (_fd < 0) {
        // Made under another name and locked before it appears, so that no recovery ever sees
        // it unlocked while this deployment lives.
        const std::string fresh = path + ".new";
        _fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_fd < 0 || ::flock(_fd, LOCK_EX) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
            ::unlink(fresh.c_str());
            drop();
            return;
        }
        // The lock belongs to the open descriptor, not the name, so it survived the rename; the
        // new name must now reach the disk too, or the records synced below could not be found
        // after a power loss.
        syncFolder(_folder);
    }
    std::string line = tag;
    for (const std::string& field : fields) {
        line += " " + std::to_string(field.size()) + ":" + field;
    }
    line += "\n";
    if (!writeAll(_fd, line) || ::fdatasync(_fd) != 0) {
        drop();
    }
}

// Removes the whole journal, earlier records included. _dropped is set so that the next record
// does not start a new file that lacks them.
void DeployJournal::drop() {
    logTo(journalLog(), kLogWarning,
          "Cannot keep the deployment journal in " + _folder +
              "; a deployment cut short will not be undone at the next start");
    Retire();
    _dropped = true;
}

void DeployJournal::Retire() {
    if (_fd < 0) {
        return;
    }
    // Unlinked while still locked: a recovery never sees a journal of a finished deployment.
    ::unlink(ZTL::FileUtils::AppendFilePathComponent(_folder, kFileName).c_str());
    syncFolder(_folder);
    ::close(_fd);
    // _dropped stays as it was, so a record made after Retire() begins a fresh journal.
    _fd = -1;
}

void DeployJournal::Release() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    // Without this a later record would open a new journal and rename it over the one left for
    // recovery.
    _dropped = true;
}

std::vector<DeployJournal::Recovery> DeployJournal::RecoverAbandoned(const std::string& tempFolder,
                                                                     const std::string& stem) {
    std::vector<Recovery> recoveries;
    DIR* dir = ::opendir(tempFolder.c_str());
    if (dir == nullptr) {
        return recoveries;
    }
    std::vector<std::string> folders;
    const std::string prefix = stem + "-tmp";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0) {
            folders.push_back(ZTL::FileUtils::AppendFilePathComponent(tempFolder, name));
        }
    }
    ::closedir(dir);
    // readdir returns names in no fixed order; sorting makes the order of recoveries repeatable.
    std::sort(folders.begin(), folders.end());

    for (const std::string& folder : folders) {
        struct stat status;
        // lstat refuses a symbolic link that bears a matching name, as it is not itself a
        // directory.
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            !isOwnPrivate(status)) {
            continue;
        }
        const std::string path = ZTL::FileUtils::AppendFilePathComponent(folder, kFileName);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;  // no journal: nothing known to undo
        }
        std::string text;
        // The checks use the open descriptor, so they hold for the very file that is read. LOCK_NB
        // makes a journal still held by a running deployment fail at once instead of blocking the
        // start.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && isOwnPrivate(status) &&
            status.st_size <= kMaxJournalBytes && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            text.resize(static_cast<size_t>(status.st_size));
            if (!text.empty() &&
                ::pread(fd, &text[0], text.size(), 0) != static_cast<ssize_t>(text.size())) {
                ::close(fd);
                continue;  // unread, the stash stays as it is
            }
            Recovery recovery;
            recovery.stashFolder = folder;
            logTo(journalLog(), kLogWarning,
                  "Undoing a deployment that was cut short, from " + folder);
            replay(parseRecords(text), recovery);
            // The journal goes with the folder, still locked until the close below, so no second
            // recovery can replay it meanwhile. After an incomplete run both stay, and replay()
            // passes over stashes that are already back.
            if (recovery.complete) {
                ZTL::FileUtils::DeleteNoFollow(folder);
            }
            recoveries.push_back(std::move(recovery));
        }
        ::close(fd);
    }
    return recoveries;
}

}  // namespace ZT
