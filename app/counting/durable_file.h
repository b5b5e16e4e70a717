#pragma once

// The file calls that wait for the disk, in plain C++ on the system's own interface (POSIX or
// Win32), so that the Windows branch is compiled by the MinGW check too.

#include <cstddef>
#include <filesystem>
#include <string>

namespace qb::durable {

struct Result {
    std::string error;    // the system's reason; empty when the call worked
    bool created = false; // appendSynced made the file
    bool ok() const { return error.empty(); }
};

// Appends and waits until the bytes are on disk (fdatasync; FlushFileBuffers on Windows). A file
// it makes is created owner-only and its name is synced too.
Result appendSynced(const std::filesystem::path& file, const char* data, std::size_t size);
// Creates or empties the file, writes it and waits until the bytes are on disk.
Result writeSynced(const std::filesystem::path& file, const char* data, std::size_t size);
// Renames `from` over `to` in one step (rename; MoveFileEx, written through, on Windows).
Result replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Waits until the names in the folder are on disk (fsync of the folder). On Windows a rename
// written through is on disk already, and there is nothing more to do.
Result syncFolder(const std::filesystem::path& folder);

} // namespace qb::durable
