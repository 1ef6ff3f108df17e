// Link-proof file operations relative to an open folder (the handle-based
// calls of Windows: CreateFile with FILE_FLAG_OPEN_REPARSE_POINT, MoveFileEx
// on names below an open directory handle, FlushFileBuffers on a folder).
//
// An installer must never create, replace or delete anything through a
// symbolic link: a link planted at a target's name, or a linked subfolder,
// would otherwise let it write outside the installation. Every operation here
// names one entry of an open folder and never follows a link at that name;
// subfolders are opened the same way, so a walk from a trusted folder can't
// leave it. Names are single components (no separator), UTF-8.
//
// Each call that touches the file system is one operation for fault
// injection (fault.h) unless it says otherwise; flushes also go through
// durability.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class EntryKind { Missing, File, Folder, Link, Other };

// Who may read a new file before the caller gives it its final access.
enum class NewFileReaders { OwnerOnly, Everyone };

struct EntryInfo {
    EntryKind kind = EntryKind::Missing;
    uint32_t attributes = 0;  // the attribute word (files.h) of a file or folder
    uint64_t size = 0;
};

class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens a folder given by a full path the caller trusts (the program's
    // own folder): links above it are the system's business, not ours.
    static Folder OpenTrusted(const std::string& path);
    // Creates the folder at `path` and its missing parents (what can't be
    // created is left to the open to report), then opens it as OpenTrusted
    // does. One operation: the open.
    static Folder CreateAndOpenTrusted(const std::string& path);

    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor, for flushing (durability.h) and for file calls below.
    int Handle() const { return m_fd; }

    // A second handle on the same folder.
    Folder Reopen() const;
    // The same, made from this handle without touching the file system: not
    // counted as an operation.
    Folder Duplicate() const;

    // Opens the subfolder `name`; fails (not open, errno ELOOP or ENOTDIR)
    // when that entry is a link or not a folder.
    Folder OpenChild(const std::string& name) const;
    // Creates the subfolder `name` unless something stands there, then
    // opens it as OpenChild does. One operation, the creation: when that is
    // the operation made to fail nothing is created, but a folder already
    // there still opens. *made tells whether this call created it.
    Folder MakeAndOpenChild(const std::string& name, bool* made) const;

    // What stands at `name`, without following a link there. kind Missing
    // when nothing does; errno tells whether the lookup itself failed.
    EntryInfo Inspect(const std::string& name) const;
    // Only the kind of what stands at `name` (no attribute word): cheaper.
    EntryKind KindOf(const std::string& name) const;
    // The entry's name as on disk: `name` when it exists, else the one entry
    // that matches it ignoring ASCII case, else `name` unchanged (a new name
    // keeps its case), as Windows finds existing names.
    std::string FindName(const std::string& name) const;

    // Looks at `name` without following a link there: true, with its kind
    // and whether it is read-only, when something stands there; false with
    // errno (ENOENT when nothing does) otherwise. Peek and PeekNames change
    // nothing and are not counted as operations: a writer looks before each
    // file it creates, and the creation is the fault point that matters.
    bool Peek(const std::string& name, EntryKind* kind, bool* readOnly = nullptr) const;
    // ListNames, not counted.
    bool PeekNames(std::vector<std::string>& names) const;

    // Creates the subfolder `name`; fails when anything stands there.
    bool MakeFolder(const std::string& name) const;
    // Creates a new empty file for writing; fails when anything stands
    // there. Returns the descriptor or -1. Readable by its owner only until
    // the caller sets attributes, unless `readers` is Everyone (then as the
    // process's file mask allows).
    int CreateNewFile(const std::string& name,
                      NewFileReaders readers = NewFileReaders::OwnerOnly) const;
    // Opens the file `name` for writing, emptied, or creates it (readable by
    // everyone the file mask allows) when nothing stands there; never through
    // a link at `name` (fails, errno ELOOP). Returns a descriptor above 2
    // (see crt.h) or -1. Look first (Peek): a device or pipe standing there
    // would be opened too.
    int CreateOrTruncateFile(const std::string& name) const;
    // Opens an existing plain file for reading; fails on a link or folder.
    int OpenFileForReading(const std::string& name) const;
    // Opens an existing plain file for appending; fails on a link or folder.
    int OpenFileForAppending(const std::string& name) const;

    // Renames `name` to `newName` in folder `to` (possibly this one); fails
    // when anything stands at the new name, as MoveFile does.
    bool MoveTo(const std::string& name, const Folder& to, const std::string& newName) const;
    // The same, replacing what stands at the new name (MoveFileEx with
    // MOVEFILE_REPLACE_EXISTING): a file there loses that name, other names
    // of it keep its contents, and a link there is replaced as a link, never
    // written through. Fails on a folder at the new name.
    bool MoveReplacing(const std::string& name, const Folder& to, const std::string& newName) const;
    // Gives the file `name` a second name `newName` in folder `to`
    // (CreateHardLink), never replacing: fails with EEXIST when anything
    // stands at the new name, a link (dangling or not) included.
    bool LinkNoReplace(const std::string& name, const Folder& to, const std::string& newName) const;
    // Removes a file or link (never what a link points to), whatever its
    // read-only attribute. Fails on a folder.
    bool RemoveFile(const std::string& name) const;
    // Removes an empty subfolder; fails when it holds anything.
    bool RemoveEmptyFolder(const std::string& name) const;
    // Removes the entry `name` and, for a folder, everything in it, never
    // following a link (a link is removed as a link). True when it is gone,
    // also when nothing stood there.
    bool DeleteTree(const std::string& name) const;

    // Lists the names in the folder (without "." and ".."), unsorted.
    bool ListNames(std::vector<std::string>& names) const;

    // Free bytes for an unprivileged writer and the file system's identity.
    bool SpaceAvailable(uint64_t& freeBytes) const;
    uint64_t FileSystemId() const;

  private:
    explicit Folder(int fd) : m_fd(fd) {}
    int OpenPlainFile(const std::string& name, int flags) const;
    int m_fd = -1;
};

// Copies the attribute word and permission bits (the executable bits too)
// of one open file to another.
bool CopyFileAttributesOfHandle(int fromFd, int toFd);
// Copies the modification time of one open file to another.
bool CopyFileTimeOfHandle(int fromFd, int toFd);
// Copies all bytes of an open file into another (both at their start).
// onCopied, when given, sees every piece of the bytes once it is written,
// in order: a caller can check what it copied without reading it again.
bool CopyFileContents(int fromFd, int toFd,
                      const std::function<void(const void*, size_t)>& onCopied = {});
// Closes a descriptor from the calls above; false when the close reports an
// error (a delayed write failure, for example).
bool CloseHandle(int fd);

}  // namespace platform
