/*
 * Empties both sides of the file table and gives out its one process-wide instance.
 */
#include "update/file_table.h"

void FileTable::Clear() {
    source.fill(FileEntry{});
    target.fill(FileEntry{});
}

FileTable& GetFileTable() {
    static FileTable table;
    return table;
}
