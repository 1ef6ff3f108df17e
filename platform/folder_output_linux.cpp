// Linux side of the folder.h calls that write an extraction's output: the
// destination created on demand, subfolders made and entered in one step,
// files created or emptied, and the two ways a finished file takes its name.
// As in folder_linux.cpp, every name goes through an *at() call with
// O_NOFOLLOW or AT_SYMLINK_NOFOLLOW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crt.h"
#include "platform/fault.h"
#include "platform/folder.h"
#include "platform/folder_names_linux.h"
#include "platform/readonly_linux.h"

namespace platform {
using detail::RefuseName;

// Folder handles stay above 0 to 2 like file handles (crt.h): a handle that
// someone takes for standard input or output must never be a folder of ours.
Folder Folder::CreateAndOpenTrusted(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), 0777);
    ::mkdir(path.c_str(), 0777);
    if (!CountFsOp()) return Folder();
    return Folder(
        MoveAboveStandardDescriptors(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

Folder Folder::Duplicate() const {
    return Folder(::fcntl(m_fd, F_DUPFD_CLOEXEC, 3));
}

Folder Folder::MakeAndOpenChild(const std::string& name, bool* made) const {
    *made = false;
    if (RefuseName(name)) return Folder();
    if (CountFsOp() && ::mkdirat(m_fd, name.c_str(), 0777) == 0) *made = true;
    return Folder(MoveAboveStandardDescriptors(
        ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

bool Folder::Peek(const std::string& name, EntryKind* kind, bool* readOnly) const {
    if (RefuseName(name)) return false;
    struct stat st;
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *kind = detail::KindOfMode(st.st_mode);
    if (readOnly != nullptr) *readOnly = detail::IsReadOnly(st);
    return true;
}

bool Folder::PeekNames(std::vector<std::string>& names) const {
    return detail::ListNamesAt(m_fd, names);
}

int Folder::CreateOrTruncateFile(const std::string& name) const {
    if (RefuseName(name) || !CountFsOp()) return -1;
    return MoveAboveStandardDescriptors(
        ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
}

bool Folder::MoveReplacing(const std::string& name, const Folder& to,
                           const std::string& newName) const {
    if (RefuseName(name) || RefuseName(newName) || !CountFsOp()) return false;
    return ::renameat(m_fd, name.c_str(), to.m_fd, newName.c_str()) == 0;
}

bool Folder::LinkNoReplace(const std::string& name, const Folder& to,
                           const std::string& newName) const {
    if (RefuseName(name) || RefuseName(newName) || !CountFsOp()) return false;
    // Without AT_SYMLINK_FOLLOW a link at `name` would be linked as a link;
    // the target name is never resolved: linkat fails on anything there.
    return ::linkat(m_fd, name.c_str(), to.m_fd, newName.c_str(), 0) == 0;
}

}  // namespace platform
