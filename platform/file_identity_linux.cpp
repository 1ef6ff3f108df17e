// Linux side of file_identity.h: the device and inode numbers.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_identity.h"
#include "platform/folder_names_linux.h"

namespace platform {
namespace {

// The device number becomes volume and the inode number becomes file, so two hard links to one
// file give equal identities while equal inode numbers on different devices do not.
FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

bool IdentityOfHandle(int fd, FileIdentity* identity) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *identity = IdentityOf(st);
    return true;
}

bool IdentityOfEntry(const Folder& folder, const std::string& name, FileIdentity* identity) {
    // A name RefuseName rejects returns false before any lookup; neither function here calls
    // CountFsOp.
    if (detail::RefuseName(name)) return false;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link at name yields the link's own identity, never that of its
    // target.
    if (::fstatat(folder.Handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *identity = IdentityOf(st);
    return true;
}

}  // namespace platform
