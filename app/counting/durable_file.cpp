/*
 * Writes bytes to files and returns success only once the system reports them flushed, with one
 * branch for Win32 and one for POSIX behind the same functions. Each write opens its file and
 * hands it to a shared loop that writes, flushes and closes it; a failing call becomes a text in
 * Result::error. An empty error means success, so a failure must always yield some text. To swap
 * in a whole file durably, the order is writeSynced, replaceFile, syncFolder.
 */
#include "durable_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace qb::durable {

namespace {

#ifdef _WIN32

std::string systemReason(DWORD code)
{
    char text[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are passed
    // that could fill them.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof(text), nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    // FormatMessageA returns length 0 when it finds no text for the code; code 5 would then read
    // "error 5".
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

Result failed(const char* what)
{
    return Result{std::string(what) + ": " + systemReason(GetLastError())};
}

// Owns the handle from here on and closes it on every path, so the caller must not close it again.
// Error texts are built before CloseHandle, which may change the last error. `result` is passed in
// so that its created flag survives.
Result writeAllAndFlush(HANDLE file, const char* data, std::size_t size, Result result)
{
    while (size > 0) {
        // WriteFile counts in a 32-bit DWORD, so larger data goes in pieces of at most 1 GiB: 2.5
        // GiB takes up to 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) {
            result.error = failed("write").error;
            CloseHandle(file);
            return result;
        }
        data += written;
        size -= written;
    }
    if (!FlushFileBuffers(file)) {
        result.error = failed("flush").error;
        CloseHandle(file);
        return result;
    }
    if (!CloseHandle(file))
        result.error = failed("close").error;
    return result;
}

#else

Result failed(const char* what)
{
    return Result{std::string(what) + ": " + std::strerror(errno)};
}

// Waits for the file's bytes: fdatasync, or on macOS the call that also empties the drive's cache.
int syncData(int fd)
{
#if defined(__APPLE__)
    if (fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    return fsync(fd);
#else
    return fdatasync(fd);
#endif
}

Result writeAllAndSync(int fd, const char* data, std::size_t size, Result result)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        // A signal came before any byte was written; the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A return of zero sets no errno, so EIO keeps an older, unrelated reason out of the
            // message.
            if (written == 0)
                errno = EIO;
            result.error = failed("write").error;
            ::close(fd);
            return result;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    if (syncData(fd) != 0) {
        result.error = failed("sync").error;
        ::close(fd);
        return result;
    }
    if (::close(fd) != 0)
        result.error = failed("close").error;
    return result;
}

#endif

} // namespace

#ifdef _WIN32

Result appendSynced(const std::filesystem::path& file, const char* data, std::size_t size)
{
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed("open");
    Result result;
    // OPEN_ALWAYS succeeds for old and new files alike and tells them apart only through the last
    // error, which must be read before another system call replaces it.
    result.created = GetLastError() != ERROR_ALREADY_EXISTS;
    return writeAllAndFlush(handle, data, size, result);
}

Result writeSynced(const std::filesystem::path& file, const char* data, std::size_t size)
{
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed("open");
    return writeAllAndFlush(handle, data, size, Result{});
}

Result replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed("rename");
    return Result{};
}

Result syncFolder(const std::filesystem::path&)
{
    return Result{};
}

#else

Result appendSynced(const std::filesystem::path& file, const char* data, std::size_t size)
{
    Result result;
    int fd = -1;
    // Opens an existing file first and creates one only on ENOENT. O_EXCL makes `created` true
    // only if this call made the file; if another process makes it in between, EEXIST leads to a
    // second round that opens it.
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        result.created = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed("open");
    result = writeAllAndSync(fd, data, size, result);
    if (result.ok() && result.created) {
        const Result folder = syncFolder(file.parent_path());
        result.error = folder.error;
    }
    return result;
}

Result writeSynced(const std::filesystem::path& file, const char* data, std::size_t size)
{
    // The mode 0600 counts only when the file is new. The folder is not synced here, so a new name
    // needs syncFolder.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed("open");
    return writeAllAndSync(fd, data, size, Result{});
}

Result replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return failed("rename");
    return Result{};
}

Result syncFolder(const std::filesystem::path& folder)
{
    // A bare file name has an empty parent path, which stands for the current folder.
    const std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed("open folder");
    // A file system that cannot sync a folder says EINVAL; its names are as durable as it makes them.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    Result result = synced ? Result{} : failed("sync folder");
    ::close(fd);
    return result;
}

#endif

} // namespace qb::durable
