#include "tools/cabtool/output_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/durability.h"

namespace cabtool {
namespace {

// Enough files that one journal commit covers many of them, few enough
// that the data waiting and the temporary files stay small.
constexpr size_t kMaxFiles = 1024;
constexpr uint64_t kMaxBytes = uint64_t{64} << 20;
// Folder handles kept by one batch (the batch before keeps as many).
constexpr size_t kMaxFolders = 128;
// A flush mostly waits for the disk, which serves many requests at once far
// faster than one after the other (measured: 5 times for small files with
// 16 threads): threads flushing side by side, and the flushes that make one
// worth starting.
constexpr size_t kFlushThreads = 8;
constexpr size_t kFlushesPerThread = 16;

int LastError() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

bool OutputBatch::Full() const {
    if (!m_durable) return !m_temps.empty();
    return m_temps.size() >= kMaxFiles || m_bytes >= kMaxBytes || m_folders.size() >= kMaxFolders;
}

void OutputBatch::Add(std::string temp, uint64_t bytes) {
    m_temps.push_back(std::move(temp));
    m_bytes += bytes;
}

void OutputBatch::UseFolder(const std::string& dirKey, platform::Folder folder) {
    // The first handle kept will do: every handle on the folder flushes it.
    m_folders.try_emplace(dirKey, std::move(folder));
}

void OutputBatch::UseFolders(std::map<std::string, platform::Folder> folders) {
    for (auto& [dirKey, folder] : folders) m_folders.try_emplace(dirKey, std::move(folder));
}

const platform::Folder& OutputBatch::FolderAt(const std::string& dirKey) const {
    static const platform::Folder kNone;
    const auto found = m_folders.find(dirKey);
    return found == m_folders.end() ? kNone : found->second;
}

OutputBatch::FlushResult OutputBatch::FlushRound(const platform::Folder* root) {
    const size_t files = root != nullptr ? m_temps.size() : 0;
    std::vector<std::pair<std::string, const platform::Folder*>> folders;
    for (const auto& [dirKey, folder] : m_unflushed) folders.emplace_back(dirKey, &folder);
    FlushResult result;
    result.fileErrors.assign(m_temps.size(), 0);
    std::vector<int> folderErrors(folders.size(), 0);
    const size_t jobs = files + folders.size();
    if (!m_durable || jobs == 0) {
        m_unflushed.clear();
        return result;
    }

    std::atomic<size_t> next{0};
    const auto flushSome = [&] {
        for (size_t i = next++; i < jobs; i = next++) {
            if (i < files) {
                const int fd = root->OpenFileForReading(m_temps[i]);
                if (fd < 0) {
                    result.fileErrors[i] = LastError();
                    continue;
                }
                if (!platform::FlushFile(fd)) result.fileErrors[i] = LastError();
                platform::CloseHandle(fd);
            } else {
                const platform::Folder& folder = *folders[i - files].second;
                // A handle that could not be had (out of handles) cannot flush.
                errno = EMFILE;
                if (!folder.IsOpen() || !platform::FlushFolderFd(folder.Handle()))
                    folderErrors[i - files] = LastError();
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min(kFlushThreads, jobs / kFlushesPerThread);
    for (size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(flushSome);
        } catch (const std::system_error&) {
            break;  // fewer will do
        }
    }
    flushSome();
    for (std::thread& helper : helpers) helper.join();

    for (size_t i = 0; i < folders.size(); ++i) {
        if (folderErrors[i] == 0) continue;
        result.failedFolder = folders[i].first;
        result.folderError = folderErrors[i];
        break;
    }
    m_unflushed.clear();
    return result;
}

OutputBatch::FlushResult OutputBatch::FlushFiles(const platform::Folder& root) {
    return FlushRound(&root);
}

void OutputBatch::EndBatch() {
    m_temps.clear();
    m_bytes = 0;
    for (auto& [dirKey, folder] : m_folders) m_unflushed.try_emplace(dirKey, std::move(folder));
    m_folders.clear();
}

bool OutputBatch::FlushFolders(std::string& failedFolder, int& error) {
    EndBatch();
    const FlushResult result = FlushRound(nullptr);
    m_unflushed.clear();
    if (result.folderError == 0) return true;
    failedFolder = result.failedFolder;
    error = result.folderError;
    return false;
}

}  // namespace cabtool
