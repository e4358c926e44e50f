#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ZT {

// A write-ahead record of one deployment's file changes, kept in its rollback stash folder, so
// that a deployment whose helper died part-way (killed, power lost) is undone at the helper's
// next start: without it the overwritten originals would lie forgotten in the stash and the
// product would stay half replaced.
//
// Each record is on disk (fsync) before the change it announces is made. While its deployment
// lives the file is held under an exclusive lock; a journal whose lock can be taken belongs to a
// deployment that no process runs any more. A journal that cannot be written is dropped: its
// stash then stays for a person, as it would without one. Used by the deployment's thread.
class DeployJournal {
  public:
    static constexpr const char* kFileName = "journal";

    // Nothing is written until the first record.
    explicit DeployJournal(std::string stashFolder);
    ~DeployJournal();
    DeployJournal(const DeployJournal&) = delete;
    DeployJournal& operator=(const DeployJournal&) = delete;

    // The product a package about to be deployed installs, for the report of a recovery.
    void RecordPackage(const std::string& identifier, const std::string& version);
    // Before an existing item moves into the stash, and once it is there.
    void RecordStashing(const std::string& originalPath, const std::string& stashPath);
    void RecordStashed(const std::string& stashPath);
    // Before an item is placed where nothing was (or where the original is stashed).
    void RecordPlacement(const std::string& path);
    // The deployment is over (done or rolled back in process): nothing is left to undo.
    void Retire();
    // Stops writing and lets the lock go, leaving the file for a recovery.
    void Release();

    // What the recovery of one abandoned deployment did.
    struct Recovery {
        std::string stashFolder;
        // The identifiers and versions of the products it was deploying.
        std::vector<std::pair<std::string, std::string>> products;
        size_t restored = 0;  // originals put back
        size_t removed = 0;   // placed items deleted
        // Every original is back and the stash is gone; otherwise the stash stays, with its
        // journal, for the next start or a person.
        bool complete = true;
    };
    // Undoes every deployment in the folder's stash folders (named with the stem) whose journal
    // nobody holds. Items the journal names are the only ones touched.
    static std::vector<Recovery> RecoverAbandoned(const std::string& tempFolder,
                                                  const std::string& stem);

  private:
    void append(const std::string& tag, const std::vector<std::string>& fields);
    void drop();

    std::string _folder;
    int _fd = -1;
    bool _dropped = false;
};

}  // namespace ZT
