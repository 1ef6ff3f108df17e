// Which file a handle or a name is (GetFileInformationByHandle's volume
// serial number and file index on Windows): two names, or a name and a
// handle, are the same file exactly when their identities are equal.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/folder.h"

namespace platform {

struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity& other) const = default;
    bool operator<(const FileIdentity& other) const {
        return std::tie(volume, file) < std::tie(other.volume, other.file);
    }
};

// Neither is counted as a file-system operation (fault.h): they change
// nothing. False (errno set) when the file can't be looked at.
bool IdentityOfHandle(int fd, FileIdentity* identity);
// The entry `name` of the folder itself: a link there is not followed.
bool IdentityOfEntry(const Folder& folder, const std::string& name, FileIdentity* identity);

}  // namespace platform
