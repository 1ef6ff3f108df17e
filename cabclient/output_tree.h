// The files of one extraction, created below a destination folder.
//
// The destination folder itself (and its parents) is trusted and created as
// needed. Below it every folder is entered through the open folder above it
// without following a link (platform/folder.h), so a symbolic link planted
// in the destination (or created by a race) is never followed, and no path
// string is ever longer than one component, so deep trees are not limited to
// any fixed path length.
//
// By default existing names are found without regard to ASCII case when
// there is no exact match and exactly one candidate, as Windows would find
// them: a cabinet holding "Bin\a.dll" and "bin\b.dll" fills one folder, as
// an installation on Windows expects. A tool writing to a Linux file system
// asks for exact names instead, so "Index.html" and "index.html" stay two
// files.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder.h"

namespace cabclient {

enum class NameLookup { WindowsCase, ExactCase };

// A file being written under a temporary name beside its final name.
struct PendingFile {
    int fd = -1;              // open for writing
    platform::Folder folder;  // the folder it goes into
    std::string tempName;     // inside folder
    std::string finalName;    // inside folder
    std::string shownPath;    // the final path, for messages
    std::string dirKey;       // the folder's path below the destination ("": itself)
};

enum class CommitResult { Done, Exists, Failed };

class OutputTree {
  public:
    // destination: UTF-8 with '/' separators; trailing '/' and '\' are ignored.
    explicit OutputTree(std::string destination, NameLookup lookup = NameLookup::WindowsCase);
    ~OutputTree();
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    const std::string& Destination() const { return m_destination; }

    // destination + '/' + components joined with '/'.
    std::string OutputPath(const std::vector<std::string>& components) const;

    // Creates the folders that the components name (all but the last) and
    // opens the last one for writing, truncated. An existing read-only file,
    // a symbolic link, a folder or any other non-regular file there is
    // refused. Returns a descriptor above 2, or -1 with error set; *below,
    // when given, gets the file's path below the destination as on disk.
    int CreateFile(const std::vector<std::string>& components, std::string& error,
                   std::string* below = nullptr);

    // Creates the folders as CreateFile does, then a new file under a
    // temporary name in the last one; nothing under the final name is
    // touched yet. A symbolic link or a folder at the final name is refused.
    bool CreatePending(const std::vector<std::string>& components, PendingFile& file,
                       std::string& error);
    // Creates the folders as CreatePending does and fills in file.folder,
    // finalName and shownPath, without creating anything under a temporary
    // name (file.fd stays -1): for a file written elsewhere and moved in.
    bool PrepareFolder(const std::vector<std::string>& components, PendingFile& file,
                       std::string& error);
    // The destination folder (created if missing), owned by the tree;
    // nullptr with error set.
    const platform::Folder* Root(std::string& error) { return OpenRoot(error) ? &m_root : nullptr; }

    // Gives the (complete, closed or not) file its final name. The rename
    // replaces an existing entry, never writing through it, so the other
    // names of a hard-linked file keep their contents. With noReplace an
    // existing entry stays and Exists is returned. Anything but Done removes
    // the temporary file.
    CommitResult CommitPending(PendingFile& file, bool noReplace, std::string& error);
    // Removes the temporary file and closes what is open.
    static void DiscardPending(PendingFile& file);
    // Whether something carries the final name already (links not followed).
    static bool FinalExists(const PendingFile& file);

    // A caller that makes its output durable must flush the folders that
    // got a new subfolder too (a new folder's own name is an entry of its
    // parent). With tracking on, the tree remembers each such folder (its
    // path below the destination -> an open handle) until they are taken.
    void TrackFoldersWithNewSubfolders(bool on) { m_trackNewSubfolders = on; }
    std::map<std::string, platform::Folder> TakeFoldersWithNewSubfolders();

    // How many folders the tree has made so far. A caller that made folders
    // ahead of files which then never came (a run that failed before them)
    // takes back those made since such a count, newest first, where they
    // are still empty.
    size_t FoldersMade() const { return m_made.size(); }
    void RemoveFoldersMadeSince(size_t count);

  private:
    // Enters (creating) every folder the components name but the last and
    // returns that folder (a handle of its own, the root's duplicated), or a
    // folder that is not open, with error set.
    platform::Folder OpenParent(const std::vector<std::string>& components, std::string& dirKey,
                                std::string& error);
    bool OpenRoot(std::string& error);
    // Spelling of name inside `folder` (known as dirKey) on disk.
    std::string ExistingName(const platform::Folder& folder, const std::string& dirKey,
                             const std::string& name);
    void Remember(const std::string& dirKey, const std::string& name);

    std::string m_destination;
    NameLookup m_lookup;
    platform::Folder m_root;
    unsigned m_tempCounter = 0;
    bool m_trackNewSubfolders = false;
    std::map<std::string, platform::Folder> m_withNewSubfolders;
    std::vector<std::pair<std::string, std::string>> m_made;  // (parent's dirKey, name)
    // Per folder (its path below the destination, as on disk): lower-case
    // name -> names on disk with that spelling.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>
        m_listings;
};

// Strips trailing '/' and '\' (but keeps a lone "/").
std::string TrimTrailingSeparators(std::string path);

}  // namespace cabclient
