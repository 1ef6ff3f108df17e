// Extracted files waiting for their final names, so that their data can be
// made durable together before any of them is renamed.
//
// A rename can reach the disk before the data of the file renamed (ext4 and
// others commit names first and write delayed data later): after a power
// cut the final name would show an empty or half-written file, and the file
// it replaced would be gone. So a file is flushed before it takes its final
// name, and the folders it went into before the run reports success.
//
// One flush after the other, each waiting for the disk, would make many
// small files crawl. Instead each file's write-back is started as soon as
// it is written (platform::StartWriteBack); once a batch is full its files
// are flushed side by side on a few threads (most of their data is on the
// disk by then, and one journal commit covers many of them), then renamed in
// order. The folders a batch changed are flushed with the next batch's
// files, in the same round, and the last ones at the end: about one commit
// per batch instead of one per file.
//
// The batch is bounded in files, bytes and open folder handles, so a
// cabinet of a million files needs no more memory or handles than one of a
// thousand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/folder.h"

namespace cabtool {

// The bookkeeping of one batch: the files' temporary names (in the
// destination folder) and sizes, and the folders involved. What each file
// is and where it goes stays with the caller, in the same order.
class OutputBatch {
  public:
    // durable false (--no-sync): every file is a batch of its own and
    // nothing is flushed, for those who don't care for power cuts.
    explicit OutputBatch(bool durable) : m_durable(durable) {}

    bool Durable() const { return m_durable; }
    bool Empty() const { return m_temps.empty(); }
    // Time to commit: the batch holds as many files, bytes or folder
    // handles as it may.
    bool Full() const;

    void Add(std::string temp, uint64_t bytes);
    // Keeps a handle on a folder that this batch changes (a file goes into
    // it, a subfolder was made in it), keyed by its path below the
    // destination ("" for the destination itself).
    void UseFolder(const std::string& dirKey, platform::Folder folder);
    void UseFolders(std::map<std::string, platform::Folder> folders);
    // The handle kept for dirKey (not open when there is none).
    const platform::Folder& FolderAt(const std::string& dirKey) const;

    struct FlushResult {
        std::vector<int> fileErrors;  // errno per file in order, 0: flushed
        std::string failedFolder;     // a folder of the batch before that failed
        int folderError = 0;          // its errno, 0: every folder flushed
    };
    // Flushes the files (through handles opened on their temporary names in
    // root) and the folders the batch before changed, side by side.
    FlushResult FlushFiles(const platform::Folder& root);
    // Forgets the files; their folders are flushed with the next batch's
    // files (or by FlushFolders).
    void EndBatch();
    // Flushes the folders still to be flushed; false with the first that
    // failed (its path below the destination) and errno.
    bool FlushFolders(std::string& failedFolder, int& error);

  private:
    // One round of flushes side by side: files (by temporary name in
    // root) and then folders.
    FlushResult FlushRound(const platform::Folder* root);

    bool m_durable;
    std::vector<std::string> m_temps;
    uint64_t m_bytes = 0;
    std::map<std::string, platform::Folder> m_folders;    // of this batch
    std::map<std::string, platform::Folder> m_unflushed;  // of the batch before
};

}  // namespace cabtool
