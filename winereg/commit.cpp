// A wineserver loads the registry files once, keeps them in memory and writes them back every 30
// seconds and when it exits, so a file changed while one runs is overwritten: the files are only
// edited with the server's own lock held. A server holds an fcntl write lock on the first byte of the
// file "lock" in its server folder for its whole life, and a server that finds it taken exits; taking
// it here (making the folders as the server would) keeps any from starting meanwhile.
#include "commit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winereg {

namespace {

std::string failure(const std::string &what)
{
    return what + ": " + strerror(errno);
}

std::string folderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder of the server's: made as the server makes it (mode 0700, its user's) when missing.
bool makeFolder(const std::string &dir, uid_t owner, gid_t group)
{
    if (mkdir(dir.c_str(), 0700) == 0) {
        if (geteuid() == 0 && owner != 0 && chown(dir.c_str(), owner, group) != 0) return false;
        return true;
    }
    return errno == EEXIST;
}

// Does a process other than this one hold the folder open? The server keeps the prefix folder open
// for its whole life, whichever folder its lock is in.
bool heldOpen(const struct stat &want)
{
    DIR *proc = opendir("/proc");
    if (!proc) return false;
    bool held = false;
    std::string self = std::to_string(getpid());
    while (struct dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || self == e->d_name) continue;
        std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR *fds = opendir(fdDir.c_str());
        if (!fds) continue;
        while (struct dirent *fd = readdir(fds)) {
            struct stat st;
            if (fd->d_name[0] == '.') continue;
            if (stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
                held = true;
                break;
            }
        }
        closedir(fds);
        if (held) break;
    }
    closedir(proc);
    return held;
}

std::vector<std::string> lockPaths(const std::string &prefix, const struct stat &st)
{
    std::vector<std::string> paths;
    char name[64];
    snprintf(name, sizeof name, "/server-%llx-%llx", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
    paths.push_back("/tmp/.wine-" + std::to_string(st.st_uid) + name + "/lock");
    std::string recorded;
    if (readWholeFile(prefix + "/wineserver", recorded).empty()) {
        while (!recorded.empty() && (recorded.back() == '\n' || recorded.back() == '\r')) recorded.pop_back();
        if (!recorded.empty() && recorded.find('/') == std::string::npos && recorded != "." && recorded != "..") {
            const char *tmp = getenv("TMPDIR");
            std::vector<std::string> bases = {"/tmp"};
            if (tmp && *tmp == '/' && std::string(tmp) != "/tmp") bases.push_back(tmp);
            for (const std::string &b : bases) paths.push_back(b + "/" + recorded + name + "/lock");
        }
    }
    return paths;
}

}  // namespace

std::vector<std::string> serverLockPaths(const std::string &prefix, std::string &why)
{
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0) {
        why = failure(prefix);
        return {};
    }
    return lockPaths(prefix, st);
}

int lockPrefix(const std::string &prefix, ServerLock &lock, std::string &why)
{
    // The lock's name holds the folder's inode number, which is this folder's only while the folder is
    // there: were it deleted meanwhile, a folder made next could be given the same number, and a server
    // or a run for that other prefix would find its lock taken. Holding the folder, as a server does,
    // keeps the number from being given again while the lock is held.
    lock.folder = open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (lock.folder < 0 || fstat(lock.folder, &st) != 0) {
        why = failure(prefix);
        unlockPrefix(lock);
        return -1;
    }
    std::vector<std::string> paths = lockPaths(prefix, st);
    for (const std::string &path : paths) {
        // Each folder on the way, as the server makes them.
        std::string dir = folderOf(path), parent = folderOf(dir);
        if (!makeFolder(parent, st.st_uid, st.st_gid) || !makeFolder(dir, st.st_uid, st.st_gid)) {
            why = failure(dir);
            unlockPrefix(lock);
            return -1;
        }
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = failure(path);
            unlockPrefix(lock);
            return -1;
        }
        if (geteuid() == 0 && st.st_uid != 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
            why = failure(path);
            close(fd);
            unlockPrefix(lock);
            return -1;
        }
        lock.fds.push_back(fd);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        if (fcntl(fd, F_SETLK, &fl) != 0) {
            bool busy = errno == EACCES || errno == EAGAIN;
            why = busy ? "a wineserver is running for this prefix (its lock " + path + " is held)" : failure(path);
            unlockPrefix(lock);
            return busy ? 1 : -1;
        }
    }
    if (heldOpen(st)) {
        why = "a process holds the prefix folder open (a wineserver seems to be running for it)";
        unlockPrefix(lock);
        return 1;
    }
    return 0;
}

void unlockPrefix(ServerLock &lock)
{
    // The folder last, so that its inode is not given again while the lock that names it is held.
    for (int fd : lock.fds) close(fd);
    lock.fds.clear();
    if (lock.folder >= 0) close(lock.folder);
    lock.folder = -1;
}

std::string readWholeFile(const std::string &path, std::string &text)
{
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(path);
    // Read straight into room for the whole file: a large registry copied chunk by chunk into a
    // string that keeps growing costs more than reading it.
    struct stat st;
    size_t room = fstat(fd, &st) == 0 && st.st_size > 0 ? (size_t)st.st_size + 1 : 65536;
    for (;;) {
        if (text.size() == room) room *= 2;
        size_t had = text.size();
        text.resize(room);
        ssize_t n = read(fd, &text[had], room - had);
        text.resize(had + (n > 0 ? (size_t)n : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = failure(path);
            close(fd);
            return why;
        }
        if (n == 0) break;
    }
    close(fd);
    return "";
}

std::string replaceFile(const std::string &path, const std::string &text)
{
    return replaceFile(path, std::vector<std::string_view>{text});
}

std::string replaceFile(const std::string &path, const std::vector<std::string_view> &pieces)
{
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return failure(path);
    std::string target = real;
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return failure(target);
    if (!S_ISREG(st.st_mode)) return target + ": not a regular file";
    // A rename would leave the other names with the old text.
    if (st.st_nlink > 1) return target + ": the file has other hard links";
    std::string tmp = target + ".regremove-XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return failure(folderOf(target));
    std::string why;
    if (fchmod(fd, st.st_mode & 07777) != 0 ||
        ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)) {
        why = failure(tmp);
    }
    for (size_t i = 0, at = 0; why.empty() && i < pieces.size();) {
        if (at == pieces[i].size()) {
            i++;
            at = 0;
            continue;
        }
        ssize_t w = write(fd, pieces[i].data() + at, pieces[i].size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            why = failure(tmp);
            break;
        }
        at += (size_t)w;
    }
    if (why.empty() && fsync(fd) != 0) why = failure(tmp);
    if (close(fd) != 0 && why.empty()) why = failure(tmp);
    if (why.empty() && rename(tmp.c_str(), target.c_str()) != 0) why = failure(target);
    if (!why.empty()) {
        unlink(tmp.c_str());
        return why;
    }
    int dir = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return failure(folderOf(target));
    if (fsync(dir) != 0) why = failure(folderOf(target));
    close(dir);
    return why;
}

}  // namespace winereg
