#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZT {

// The deploy helper's list of packages it may deploy for a peer that is not root: the SHA-256
// digests of files that root vouched for, one record file per digest in a folder of root's (or
// of the user the whole system runs as) that no one else may write. A digest vouches for the file
// as a member of what prepared it: its name there, the product identifier, version and request,
// until the record's entry expires. A record file is kRecordHeader then one line per membership,
// "<expiry, seconds since the epoch>\t<identifier>\t<version>\t<request>\t<name>"; an empty
// one (written by earlier versions, which vouched for content alone) vouches for nothing. The
// service records the files of each installer it unpacked from an archive fetched over verified
// TLS from an origin its own configuration names (the release's answers are unsigned, their MD5
// digest checks only the transfer); root records the installer bundle's packages when it grants
// the installer.
//
// A program that a user runs proves nothing about who drives it, so the helper's trust rests on
// what it is asked to deploy: a digest found here, of a copy the helper made itself.
class TrustedPackages {
  public:
    static constexpr unsigned kFolderMode = 0700;
    // Limits of one recording: an installer is a handful of archives.
    static constexpr size_t kMaxFilesPerRecording = 1024;
    static constexpr int kMaxDepth = 8;
    static constexpr const char* kRecordHeader = "tarnby-trust 2";
    // How long a recording vouches: the installer it prepared runs soon after.
    static constexpr long long kRecordLifetimeSeconds = 24 * 60 * 60;
    // Entries kept per digest (the oldest go first): one per preparation of the same file.
    static constexpr size_t kMaxEntriesPerRecord = 64;

    // What prepared the files of a recording.
    struct Membership {
        std::string identifier;
        std::string version;
        std::string request;
    };

    // "<run folder>/stagehand-trusted".
    static std::string Folder();

    // The most that one recording held: what a packages folder to deploy for another user may
    // reach at most, kept in "<Folder()>/bounds" as the largest over every recording.
    struct Bounds {
        uint64_t largestFile = 0;
        uint64_t totalBytes = 0;
        uint64_t files = 0;
    };
    static constexpr const char* kBoundsName = "bounds";
    // Zero bounds when nothing was recorded, or the record folder is not only root's.
    static Bounds RecordedBounds();

    // Copies from the descriptor's position to its end into `to`, taking the lower-case SHA-256
    // on the way; false on a read or write error or when more than `limit` bytes come.
    static bool CopyWithDigest(int from, int to, uint64_t limit, std::string& digest);

    // The lower-case SHA-256 of the open file's content from its start; false on a read error.
    static bool DigestOf(int fd, std::string& digest);
    static bool DigestOfFile(const std::string& path, std::string& digest);

    // Records every regular file below `folder` (links neither followed nor recorded). Only
    // files owned by root or by this process's user, writable by no one else, are recorded:
    // anything another user could change after the recording is left out. False with the
    // reason when the record folder cannot be made or a file cannot be read.
    // Each file is recorded under its own name; tabs and line ends in the membership's texts
    // become spaces.
    static bool RecordFolder(const std::string& folder, std::string& error,
                             size_t* recorded = nullptr, const Membership& membership = {});

    // Whether the digest is recorded for a file of that name, in an entry that has not expired,
    // in a record folder that only root (or this process's user) can change.
    static bool IsRecorded(const std::string& digest, const std::string& name);
};

}  // namespace ZT
