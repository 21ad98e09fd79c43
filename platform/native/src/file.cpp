// Win32 file handles over POSIX descriptors. Share modes are checked between the
// handles of this process, which is where the system and its tests meet them.
#include "platform.h"
#include "utf8_path.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct FileHandle {
    int Descriptor;
    DWORD Access;
    DWORD Share;
    dev_t Device;
    ino_t Inode;
    bool Pipe = false; // answers reads with what has come; learnt once, at the open
};

bool IsPipe(const struct stat& info) { return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode); }

std::mutex OpenFilesLock;
std::vector<FileHandle*> OpenFiles;

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

bool SharesConflict(const FileHandle& open, DWORD access, DWORD share)
{
    if ((access & GENERIC_READ) && !(open.Share & FILE_SHARE_READ))
        return true;
    if ((access & GENERIC_WRITE) && !(open.Share & FILE_SHARE_WRITE))
        return true;
    if ((open.Access & GENERIC_READ) && !(share & FILE_SHARE_READ))
        return true;
    if ((open.Access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE))
        return true;
    return false;
}

FileHandle StandardHandles[3] = {
    {0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, 0},
    {1, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, 0},
    {2, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, 0},
};

bool IsStandardHandle(const FileHandle* handle)
{
    return handle >= &StandardHandles[0] && handle <= &StandardHandles[2];
}

FileHandle* FromHandle(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<FileHandle*>(handle);
}

} // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                   HANDLE)
{
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = qmx_native::ToUtf8(name);

    std::lock_guard<std::mutex> guard(OpenFilesLock);
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) {
        for (FileHandle* open : OpenFiles) {
            if (open->Device == existing.st_dev && open->Inode == existing.st_ino &&
                SharesConflict(*open, access, share)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
        }
    }
    int descriptor = open(path.c_str(), flags, 0644);
    if (descriptor < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat opened;
    if (fstat(descriptor, &opened) != 0 || S_ISDIR(opened.st_mode)) {
        close(descriptor);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        if (ftruncate(descriptor, 0) != 0) {
            close(descriptor);
            SetLastError(ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
    }
    FileHandle* handle = new FileHandle{descriptor, access, share, opened.st_dev, opened.st_ino, IsPipe(opened)};
    OpenFiles.push_back(handle);
    SetLastError((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && existing.st_ino == opened.st_ino
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED)
{
    FileHandle* handle = FromHandle(file);
    if (bytesRead)
        *bytesRead = 0;
    if (!handle)
        return FALSE;
    if (!(handle->Access & GENERIC_READ)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A pipe answers with what has come, as the platform's pipes do; a file with all it holds.
    // The standard handles are whatever the process was given, so they are asked each time.
    struct stat info;
    const bool pipe = handle->Pipe || (IsStandardHandle(handle) && fstat(handle->Descriptor, &info) == 0 && IsPipe(info));
    DWORD total = 0;
    while (total < bytesToRead) {
        ssize_t got = read(handle->Descriptor, static_cast<char*>(buffer) + total, bytesToRead - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        if (got == 0 && pipe && total == 0 && bytesToRead > 0) {
            SetLastError(ERROR_BROKEN_PIPE); // every writer has gone
            return FALSE;
        }
        if (got == 0)
            break; // end of file is success with fewer bytes
        total += (DWORD)got;
        if (pipe)
            break;
    }
    if (bytesRead)
        *bytesRead = total;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED)
{
    FileHandle* handle = FromHandle(file);
    if (bytesWritten)
        *bytesWritten = 0;
    if (!handle)
        return FALSE;
    if (!(handle->Access & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD total = 0;
    while (total < bytesToWrite) {
        ssize_t put = write(handle->Descriptor, static_cast<const char*>(buffer) + total, bytesToWrite - total);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        total += (DWORD)put;
    }
    if (bytesWritten)
        *bytesWritten = total;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method)
{
    FileHandle* handle = FromHandle(file);
    if (!handle)
        return FALSE;
    int whence;
    switch (method) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t current = lseek(handle->Descriptor, 0, SEEK_CUR);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : lseek(handle->Descriptor, 0, SEEK_END);
    if (whence == SEEK_END)
        lseek(handle->Descriptor, current, SEEK_SET);
    if (distance.QuadPart < 0 && base + distance.QuadPart < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    off_t moved = lseek(handle->Descriptor, (off_t)distance.QuadPart, whence);
    if (moved < 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition)
        newPosition->QuadPart = moved;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    FileHandle* handle = FromHandle(file);
    if (!handle)
        return FALSE;
    struct stat info;
    if (fstat(handle->Descriptor, &info) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    if (size)
        size->QuadPart = info.st_size;
    return TRUE;
}

BOOL CloseHandle(HANDLE file)
{
    if (NativeCloseMappingHandle(file))
        return TRUE;
    FileHandle* handle = FromHandle(file);
    if (!handle)
        return FALSE;
    if (IsStandardHandle(handle))
        return TRUE; // the process's own descriptors stay
    {
        std::lock_guard<std::mutex> guard(OpenFilesLock);
        for (auto it = OpenFiles.begin(); it != OpenFiles.end(); ++it) {
            if (*it == handle) {
                OpenFiles.erase(it);
                break;
            }
        }
    }
    close(handle->Descriptor);
    delete handle;
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR name)
{
    if (!name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (unlink(qmx_native::ToUtf8(name).c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD length, LPWSTR buffer)
{
    const char* directory = std::getenv("TMPDIR");
    std::string path = directory && *directory ? directory : "/tmp";
    if (path.back() != '/')
        path += '/';
    if (path.size() + 1 > length)
        return (DWORD)path.size() + 1;
    for (size_t i = 0; i < path.size(); ++i)
        buffer[i] = (WCHAR)(unsigned char)path[i];
    buffer[path.size()] = 0;
    return (DWORD)path.size();
}

HANDLE GetStdHandle(DWORD which)
{
    switch (which) {
    case STD_INPUT_HANDLE:
        return &StandardHandles[0];
    case STD_OUTPUT_HANDLE:
        return &StandardHandles[1];
    case STD_ERROR_HANDLE:
        return &StandardHandles[2];
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
}

DWORD GetFileType(HANDLE file)
{
    FileHandle* handle = FromHandle(file);
    if (!handle)
        return FILE_TYPE_UNKNOWN;
    if (isatty(handle->Descriptor))
        return FILE_TYPE_CHAR;
    struct stat info;
    if (fstat(handle->Descriptor, &info) != 0)
        return FILE_TYPE_UNKNOWN;
    return IsPipe(info) ? FILE_TYPE_PIPE : FILE_TYPE_DISK;
}

BOOL CreatePipe(PHANDLE readEnd, PHANDLE writeEnd, LPSECURITY_ATTRIBUTES, DWORD)
{
    if (!readEnd || !writeEnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int ends[2];
    // Not inherited by a child process, as the files opened here are not: a child holding the
    // write end would keep the reader from ever seeing the writer go.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    // Not in the table of open files: share modes are the named files' concern.
    *readEnd = new FileHandle{ends[0], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, 0, true};
    *writeEnd = new FileHandle{ends[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, 0, true};
    return TRUE;
}
