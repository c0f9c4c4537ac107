// DOS file services on POSIX: name lookup ignoring case, DOS error codes,
// open-file-description locks, atomic replacement and the write fault hooks.
#include "os/file.h"

#include "os/test_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Directory part of `name` including its trailing '/', or "" for a bare
// name. A name that is only "/x" gives "/".
std::string DirPart(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string BasePart(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool IsDirectory(const std::string& dir) {
  struct stat st;
  return stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EqualsIgnoringAsciiCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

// A file just created in a directory with the set-group-ID bit, a
// directory that a group shares (the programs' home in the package), gets
// read and write for that group whatever the creator's umask, so that every
// member of the group can go on writing it.
void ShareWithGroupIfShared(int fd, const std::string& name) {
  struct stat dir, st;
  const std::string d = DirPart(name);
  if (stat(d.empty() ? "." : d.c_str(), &dir) != 0 || !(dir.st_mode & S_ISGID)) return;
  if (fstat(fd, &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) return;
  const int saved = errno;
  (void)fchmod(fd, (st.st_mode & 07777) | S_IRGRP | S_IWGRP);
  errno = saved;
}

// The error for a name that ResolveName could not find: 3 when its
// directory is missing, else 2.
DosError NotFoundError(const std::string& name) {
  return IsDirectory(DirPart(name)) ? kErrFileNotFound : kErrPathNotFound;
}

// Reads CALPRV_FAIL_WRITES ("<text>:<bytes>") and gives the write budget for
// a file of this path, or -1 when the hook does not apply to it.
int64_t WriteBudgetFor(const std::string& path) {
  const char* hook = TestHookSetting(TestHook::kFailWrites);
  if (!hook) return -1;
  std::string setting(hook);
  size_t colon = setting.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string text = setting.substr(0, colon);
  char* end = nullptr;
  long long bytes = std::strtoll(setting.c_str() + colon + 1, &end, 10);
  if (end == setting.c_str() + colon + 1 || *end != 0 || bytes < 0) return -1;
  if (path.find(text) == std::string::npos) return -1;
  return bytes;
}

// CALPRV_KILL_AT_WRITE ("<n>" or "<n>:<bytes>"): the process's n-th write
// through File (counted from 1) puts down only its first <bytes> bytes
// (none without them) and then ends the process with SIGKILL, as a kill -9
// at that instant would. Counted anew in a forked child.
void KillAtWriteHook(int fd, const uint8_t* data, size_t n) {
  const char* hook = TestHookSetting(TestHook::kKillAtWrite);
  if (!hook) return;
  static pid_t counted_for = 0;
  static long long writes = 0;
  if (counted_for != getpid()) {
    counted_for = getpid();
    writes = 0;
  }
  char* end = nullptr;
  long long at = std::strtoll(hook, &end, 10);
  if (end == hook || at < 1 || ++writes != at) return;
  size_t keep = 0;
  if (*end == ':') keep = size_t(std::strtoull(end + 1, nullptr, 10));
  keep = keep < n ? keep : n;
  while (keep > 0) {
    ssize_t w = ::write(fd, data, keep);
    if (w <= 0) break;
    data += w;
    keep -= size_t(w);
  }
  ::kill(getpid(), SIGKILL);
}

// CALPRV_RECORD_FILE_OPS: appends one record of a change to the log it
// names (see file.h), in a single write of its own, never through File.
bool RecordingFileOps() { return TestHookSetting(TestHook::kRecordFileOps) != nullptr; }

void RecordFileOp(char op, const std::string& path, uint64_t number, const void* data = nullptr,
                  size_t n = 0) {
  const char* log = TestHookSetting(TestHook::kRecordFileOps);
  if (!log) return;
  std::string r(1, op);
  auto put = [&r](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) r.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put(path.size(), 4);
  r += path;
  put(number, 8);
  put(n, 4);
  if (n > 0) r.append(static_cast<const char*>(data), n);
  int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, r.data(), r.size());
  ::close(fd);
}

std::string WithoutSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "." : dir;
}

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` and checks what it is: a directory is refused (DOS does not
// open one as a file), and for kRegular anything but a regular file. For
// kRegular, an existing name that is something else is not even opened (an
// open can act on a device), and the open itself does not block (O_NONBLOCK
// until the check), so a FIFO without writer cannot hold it. -1 with errno
// set when the open fails, -2 when the check refuses.
int OpenChecked(const char* path, int flags, mode_t mode, FileKind kind) {
  const bool regular = kind == FileKind::kRegular;
  struct stat st;
  if (regular && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return -2;
  int fd = RetryOpen(path, flags | (regular ? O_NONBLOCK | O_NOCTTY : 0), mode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regular && !S_ISREG(st.st_mode)) ||
      (regular && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    ::close(fd);
    return -2;
  }
  return fd;
}

thread_local int g_last_errno = 0;             // of the last failure mapped to a DosError
thread_local const char* g_refusal = nullptr;  // why the last write open was refused, when it was

// Refuses a write open for `why`: -2, as OpenChecked's check does.
int Refuse(const char* why) {
  g_refusal = why;
  return -2;
}

// A directory that others may write: the programs' home shared by a group.
// What a name there points at is anyone's choice in the group, and may be
// changed between two looks at it, so a write there is decided on what was
// opened, never on the name.
bool OthersMayWrite(const struct stat& dir) { return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A file reached in such a directory may be written when it is ours, the
// directory owner's, or one the directory's group may write anyway; and
// only one name may lead to it (a hard link a member made to a file
// elsewhere has two).
bool MayWriteSharedFile(const struct stat& st, const struct stat& dir) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  return st.st_uid == geteuid() || st.st_uid == dir.st_uid ||
         (st.st_gid == dir.st_gid && (st.st_mode & S_IWGRP) != 0);
}

// A file opened for writing: its descriptor, the directory it was found
// in (for a replacing rename through the same directory), its name there
// and its path.
struct WriteTarget {
  int fd = -1;
  int dir_fd = -1;
  std::string base;
  std::string path;
  bool created = false;
  ~WriteTarget() {
    if (fd >= 0) ::close(fd);
    if (dir_fd >= 0) ::close(dir_fd);
  }
  int TakeFd() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

int OpenDirectory(int at, const std::string& dir) {
  int fd;
  do {
    fd = ::openat(at, dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` for writing (`flags`: O_RDWR, with O_CREAT and O_APPEND as
// asked). The last name is opened through its directory's descriptor and
// never followed by the kernel: a symbolic link there is read once, from
// the link itself, and followed only when it may be (in a directory that
// others may write, only a link of ours or of the directory's owner, as
// the kernel has it for sticky directories), its target opened the same
// way. What was opened is then checked before its first byte: never a
// directory, for kRegular only a regular file, and in a directory others
// may write only a file MayWriteSharedFile allows. 0 with `out` filled;
// -1 with errno set when an open fails; -2 when the check refuses (or a
// link may not be followed), g_refusal saying why.
int OpenForWriting(const std::string& path, int flags, mode_t mode, FileKind kind, WriteTarget* out) {
  const bool regular = kind == FileKind::kRegular;
  std::string dir = DirPart(path), base = BasePart(path);
  if (base.empty()) {
    errno = EISDIR;
    return -1;
  }
  int dir_fd = OpenDirectory(AT_FDCWD, dir);
  if (dir_fd < 0) return -1;
  for (int hops = 0; hops < 16; ++hops) {
    struct stat dst, st;
    if (fstat(dir_fd, &dst) != 0) break;
    const bool shared = OthersMayWrite(dst);
    // An existing name that is not a regular file is not even opened where
    // only one may be (an open can act on a device).
    const bool existed = fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode) && (regular || shared)) {
      ::close(dir_fd);
      return Refuse(S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file");
    }
    int fd;
    do {
      fd = ::openat(dir_fd, base.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (regular ? O_NONBLOCK : 0),
                    mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      const char* why = nullptr;
      if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) why = "a directory, not a file";
      else if ((regular || shared) && !S_ISREG(st.st_mode)) why = "not a regular file";
      else if (shared && st.st_nlink != 1) why = "a file with other names (hard links) in a directory others may write";
      else if (shared && !MayWriteSharedFile(st, dst)) why = "another user's file in a directory others may write";
      else if (regular && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = "not a regular file";
      if (why) {
        ::close(fd);
        ::close(dir_fd);
        return Refuse(why);
      }
      out->fd = fd;
      out->dir_fd = dir_fd;
      out->base = base;
      out->path = dir + base;
      out->created = !existed;
      return 0;
    }
    if (errno != ELOOP) break;
    // A symbolic link: its owner and its target read from the link itself.
    const int link_fd = ::openat(dir_fd, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link_fd < 0) break;
    struct stat lst;
    char buf[4096];
    ssize_t n = -1;
    if (fstat(link_fd, &lst) == 0 && S_ISLNK(lst.st_mode)) {
      if (shared && lst.st_uid != geteuid() && lst.st_uid != dst.st_uid) {
        ::close(link_fd);
        ::close(dir_fd);
        return Refuse("another user's symbolic link in a directory others may write");
      }
      n = readlinkat(link_fd, "", buf, sizeof buf - 1);
    }
    ::close(link_fd);
    if (n < 0) continue;  // swapped for something else meanwhile: look again
    const std::string target(buf, size_t(n));
    const std::string target_dir = DirPart(target);
    const int next = OpenDirectory(dir_fd, target_dir);
    if (next < 0) break;
    ::close(dir_fd);
    dir_fd = next;
    dir = target[0] == '/' ? target_dir : dir + target_dir;
    base = BasePart(target);
    if (base.empty()) {
      errno = EISDIR;
      break;
    }
  }
  const int err = errno;
  ::close(dir_fd);
  errno = err;
  return -1;
}

// A name for a new file beside `base` in `dir_fd`, created there (never
// through a link) for reading and writing, mode 0600.
int CreateBeside(int dir_fd, const std::string& base, std::string* tmp_base) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t r[6];
    if (getentropy(r, sizeof r) != 0) return -1;
    std::string name = base + ".";
    for (uint8_t b : r) name += kChars[b % 62];
    int fd;
    do {
      fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *tmp_base = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

DosError DosErrorFromErrno(int err) {
  if (err != 0) {
    g_last_errno = err;
    g_refusal = nullptr;
  }
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kErrAccessDenied;
    default:
      return DosError(kErrOtherBase + err);
  }
}

std::string LastFileErrorText() {
  if (g_refusal) return g_refusal;
  return g_last_errno != 0 ? std::strerror(g_last_errno) : "cause unknown";
}

std::string FileErrorText(DosError e) {
  if (e == kOk) return "no error";
  if (e >= kErrOtherBase) return std::strerror(int(e - kErrOtherBase));
  if (e == kErrAccessDenied && g_refusal) return g_refusal;
  // 2, 3 and 5 stand for several causes: the system's own words for the
  // one that gave this code, where it was the last.
  if (g_last_errno != 0) {
    const int err = g_last_errno;
    DosError mapped = kOk;
    switch (err) {
      case ENOENT: mapped = kErrFileNotFound; break;
      case ENOTDIR: mapped = kErrPathNotFound; break;
      case EMFILE: case ENFILE: mapped = kErrTooManyOpenFiles; break;
      case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: mapped = kErrAccessDenied; break;
    }
    if (mapped == e) return std::strerror(err);
  }
  switch (e) {
    case kErrFileNotFound: return std::strerror(ENOENT);
    case kErrPathNotFound: return std::strerror(ENOENT);  // the directory is missing
    case kErrTooManyOpenFiles: return std::strerror(EMFILE);
    case kErrAccessDenied: return std::strerror(EACCES);
    case kErrLockViolation: return "Already locked";
    case kErrInvalidFunction: return std::strerror(ENOLCK);
  }
  return "DOS error " + std::to_string(e);
}

std::string ResolveName(const std::string& name) {
  if (name.empty()) return {};
  struct stat st;
  if (stat(name.c_str(), &st) == 0) return name;
  std::string dir = DirPart(name);
  std::string base = BasePart(name);
  if (base.empty()) return {};
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (struct dirent* e = readdir(d)) {
    if (EqualsIgnoringAsciiCase(e->d_name, base) && (best.empty() || best > e->d_name)) best = e->d_name;
  }
  closedir(d);
  return best.empty() ? std::string() : dir + best;
}

bool FileExists(const std::string& name) {
  std::string real = ResolveName(name);
  struct stat st;
  return !real.empty() && stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSizeOf(const std::string& name) {
  std::string real = ResolveName(name);
  struct stat st;
  if (real.empty() || stat(real.c_str(), &st) != 0) return -1;
  return st.st_size;
}

DosError DeleteFile(const std::string& name) {
  std::string real = ResolveName(name);
  if (real.empty()) return NotFoundError(name);
  if (unlink(real.c_str()) != 0) return DosErrorFromErrno(errno);
  RecordFileOp('U', real, 0);
  return kOk;
}

// ---------------------------------------------------------------------------

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), name_(std::move(other.name_)), write_budget_(other.write_budget_) {
  other.fd_ = -1;
  other.write_budget_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    write_budget_ = other.write_budget_;
    other.fd_ = -1;
    other.write_budget_ = -1;
  }
  return *this;
}

DosError File::Adopt(int fd, const std::string& name) {
  Close();
  fd_ = fd;
  name_ = name;
  write_budget_ = WriteBudgetFor(name);
  return kOk;
}

DosError File::Open(const std::string& name, OpenMode mode, FileKind kind) {
  Close();
  std::string real = ResolveName(name);
  if (real.empty()) return NotFoundError(name);
  if (mode != OpenMode::kRead) {
    WriteTarget t;
    const int r = OpenForWriting(real, mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY, 0, kind, &t);
    if (r == -1) return DosErrorFromErrno(errno);
    if (r < 0) return kErrAccessDenied;
    return Adopt(t.TakeFd(), real);
  }
  int fd = OpenChecked(real.c_str(), O_RDONLY, 0, kind);
  if (fd == -1) return DosErrorFromErrno(errno);
  if (fd < 0) {
    Refuse("not a regular file");
    return kErrAccessDenied;
  }
  return Adopt(fd, real);
}

DosError File::Create(const std::string& name) {
  Close();
  std::string real = ResolveName(name);
  const bool is_new = real.empty();
  if (is_new) real = name;
  // Cut only once the file opened is known to be one that may be written.
  WriteTarget t;
  const int r = OpenForWriting(real, O_RDWR | O_CREAT, 0666, FileKind::kAny, &t);
  if (r == -1) {
    if (errno == ENOENT) return NotFoundError(real);
    return DosErrorFromErrno(errno);
  }
  if (r < 0) return kErrAccessDenied;
  if (!t.created) {
    int rc;
    do {
      rc = ftruncate(t.fd, 0);
    } while (rc != 0 && errno == EINTR);
    struct stat st;
    // A device or FIFO (outside a shared directory) has no length to cut.
    if (rc != 0 && fstat(t.fd, &st) == 0 && S_ISREG(st.st_mode)) return DosErrorFromErrno(errno);
  }
  if (is_new) ShareWithGroupIfShared(t.fd, t.path);
  RecordFileOp(t.created ? 'C' : 'T', real, 0);
  return Adopt(t.TakeFd(), real);
}

DosError File::OpenAppend(const std::string& name, FileKind kind) { return OpenForAppend(name, 0, kind); }

DosError File::OpenAppendShared(const std::string& name) { return OpenForAppend(name, O_APPEND, FileKind::kAny); }

DosError File::OpenForAppend(const std::string& name, int extra_flags, FileKind kind) {
  Close();
  std::string real = ResolveName(name);
  const bool is_new = real.empty();
  if (is_new) real = name;
  WriteTarget t;
  const int r = OpenForWriting(real, O_RDWR | O_CREAT | extra_flags, 0666, kind, &t);
  if (r == -1) {
    if (errno == ENOENT) return NotFoundError(real);
    return DosErrorFromErrno(errno);
  }
  if (r < 0) return kErrAccessDenied;
  if (is_new) ShareWithGroupIfShared(t.fd, t.path);
  if (t.created) RecordFileOp('C', real, 0);
  Adopt(t.TakeFd(), real);
  return SeekEnd();
}

DosError File::Close() {
  if (fd_ < 0) return kOk;
  int rc = ::close(fd_);
  int err = errno;
  fd_ = -1;
  write_budget_ = -1;
  // The descriptor is gone even when close reports an error; EINTR is not a
  // failure of the data.
  if (rc != 0 && err != EINTR) return DosErrorFromErrno(err);
  return kOk;
}

DosError File::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  auto* p = static_cast<uint8_t*>(buf);
  while (*got < n) {
    ssize_t r = ::read(fd_, p + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (r == 0) break;
    *got += size_t(r);
  }
  return kOk;
}

DosError File::Write(const void* buf, size_t n) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  const auto* p = static_cast<const uint8_t*>(buf);
  KillAtWriteHook(fd_, p, n);
  size_t allowed = n;
  bool fault = false;
  if (write_budget_ >= 0 && uint64_t(write_budget_) < n) {
    allowed = size_t(write_budget_);
    fault = true;
  }
  size_t done = 0;
  while (done < allowed) {
    ssize_t w = ::write(fd_, p + done, allowed - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (w == 0) return DosErrorFromErrno(ENOSPC);
    done += size_t(w);
  }
  if (write_budget_ >= 0) write_budget_ -= int64_t(done);
  if (done > 0 && RecordingFileOps()) {
    off_t end = lseek(fd_, 0, SEEK_CUR);
    RecordFileOp('W', name_, end >= 0 ? uint64_t(end) - done : 0, p, done);
  }
  if (fault) return DosErrorFromErrno(ENOSPC);
  return kOk;
}

DosError File::Seek(uint64_t pos) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  if (lseek(fd_, off_t(pos), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return kOk;
}

DosError File::SeekEnd(uint64_t* pos) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  off_t r = lseek(fd_, 0, SEEK_END);
  if (r < 0) return DosErrorFromErrno(errno);
  if (pos) *pos = uint64_t(r);
  return kOk;
}

DosError File::Tell(uint64_t* pos) const {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  off_t r = lseek(fd_, 0, SEEK_CUR);
  if (r < 0) return DosErrorFromErrno(errno);
  *pos = uint64_t(r);
  return kOk;
}

DosError File::Size(uint64_t* size) const {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  struct stat st;
  if (fstat(fd_, &st) != 0) return DosErrorFromErrno(errno);
  *size = uint64_t(st.st_size);
  return kOk;
}

DosError File::Stat(Identity* out) const {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  struct stat st;
  if (fstat(fd_, &st) != 0) return DosErrorFromErrno(errno);
  out->device = uint64_t(st.st_dev);
  out->inode = uint64_t(st.st_ino);
  out->size = uint64_t(st.st_size);
  out->modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->changed_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return kOk;
}

bool File::StillAt(const std::string& name) const {
  struct stat mine, there;
  const std::string found = ResolveName(name);
  return fd_ >= 0 && !found.empty() && fstat(fd_, &mine) == 0 && stat(found.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

DosError File::Truncate(uint64_t size) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  int rc;
  do {
    rc = ftruncate(fd_, off_t(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return DosErrorFromErrno(errno);
  RecordFileOp('T', name_, size);
  return kOk;
}

namespace {

// The byte range [offset, offset + length) for an open-file-description lock
// of `type`.
struct flock LockRange(short type, uint64_t offset, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

// The failures both lock calls share: no locking on this file system, or
// another error.
DosError LockFailure(int err) {
  switch (err) {
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
      return kErrInvalidFunction;
    default:
      return DosErrorFromErrno(err);
  }
}

// DOS locks are exclusive; a descriptor opened only for reading can hold
// no write lock, so it takes the strongest lock it may.
short ExclusiveLockType(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return (fl >= 0 && (fl & O_ACCMODE) == O_RDONLY) ? F_RDLCK : F_WRLCK;
}

DosError LockCall(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl = LockRange(type, offset, length);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return kOk;
  if (errno == EAGAIN || errno == EACCES) return kErrLockViolation;
  return LockFailure(errno);
}

}  // namespace

DosError File::Lock(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  return LockCall(fd_, ExclusiveLockType(fd_), offset, length);
}

DosError File::Unlock(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  return LockCall(fd_, F_UNLCK, offset, length);
}

namespace {

// A bounded lock wait sleeps in F_OFD_SETLKW and is woken by a timer's
// signal, sent to the waiting thread alone. The handler does nothing: the
// signal is there to end the call with EINTR.
void IgnoreLockTimer(int) {}

int LockTimerSignal() {
  static const int signal_number = [] {
    const int sig = SIGRTMIN + 4;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = IgnoreLockTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait must end
    sigaction(sig, &sa, nullptr);
    return sig;
  }();
  return signal_number;
}

// The waiting thread's timer: its first signal at the bound, then one every
// few milliseconds, in case the first came just before the wait began. The
// thread takes the signal while the timer lives.
class LockWaitTimer {
 public:
  explicit LockWaitTimer(unsigned bound_ms) {
    const int sig = LockTimerSignal();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, &old_mask_);
    struct sigevent sev;
    std::memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = sig;
    sev._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &sev, &timer_) != 0) return;
    struct itimerspec spec;
    std::memset(&spec, 0, sizeof spec);
    spec.it_value.tv_sec = bound_ms / 1000;
    spec.it_value.tv_nsec = long(bound_ms % 1000) * 1000000L;
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    spec.it_interval.tv_nsec = kRepeatNs;
    armed_ = timer_settime(timer_, 0, &spec, nullptr) == 0;
    if (!armed_) timer_delete(timer_);
  }
  ~LockWaitTimer() {
    if (armed_) timer_delete(timer_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  LockWaitTimer(const LockWaitTimer&) = delete;
  LockWaitTimer& operator=(const LockWaitTimer&) = delete;
  bool armed() const { return armed_; }

 private:
  static constexpr long kRepeatNs = 5 * 1000000L;
  timer_t timer_{};
  bool armed_ = false;
  sigset_t old_mask_;
};

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Without a timer (none left to the process): attempts a few
// milliseconds apart until the bound.
DosError PolledLockWait(int fd, short type, uint64_t offset, uint64_t length, uint64_t deadline) {
  for (;;) {
    DosError e = LockCall(fd, type, offset, length);
    if (e != kErrLockViolation || NowMs() >= deadline) return e;
    struct timespec pause = {0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

DosError BlockingLockWait(int fd, short type, uint64_t offset, uint64_t length, unsigned bound_ms) {
  const uint64_t deadline = NowMs() + bound_ms;
  LockWaitTimer timer(bound_ms);
  if (!timer.armed()) return PolledLockWait(fd, type, offset, length, deadline);
  struct flock fl = LockRange(type, offset, length);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return kOk;
    if (errno != EINTR) break;
    // The timer's signal, or another one: only the bound ends the wait.
    if (NowMs() >= deadline) return kErrLockViolation;
  }
  if (errno == EDEADLK) return kErrLockViolation;
  return LockFailure(errno);
}

}  // namespace

DosError File::LockWait(uint64_t offset, uint64_t length, unsigned bound_ms) {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  const short type = ExclusiveLockType(fd_);
  // Free at once (the usual case): no timer is needed.
  DosError e = LockCall(fd_, type, offset, length);
  if (e != kErrLockViolation || bound_ms == 0) return e;
  return BlockingLockWait(fd_, type, offset, length, bound_ms);
}

DosError File::Sync() {
  if (fd_ < 0) return DosError(kErrOtherBase + EBADF);
  if (fsync(fd_) != 0) return DosErrorFromErrno(errno);
  RecordFileOp('S', name_, 0);
  return kOk;
}

std::string DirectoryOf(const std::string& name) { return DirPart(name); }

DosError SyncDirectory(const std::string& dir) {
  std::string path = WithoutSlash(dir);
  int dfd = RetryOpen(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return DosErrorFromErrno(errno);
  int rc = fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0) return DosErrorFromErrno(err);
  RecordFileOp('D', path, 0);
  return kOk;
}

// ---------------------------------------------------------------------------

DosError ReadFirstBytes(const std::string& name, size_t n, std::vector<uint8_t>* out, FileKind kind) {
  out->clear();
  File f;
  DosError e = f.Open(name, OpenMode::kRead, kind);
  if (e != kOk) return e;
  out->resize(n);
  size_t got = 0;
  e = f.Read(out->data(), n, &got);
  out->resize(got);
  DosError c = f.Close();
  if (e != kOk) return e;
  if (got < n) return DosError(kErrOtherBase + EIO);  // short record
  return c;
}

DosError ReplaceFile(const std::string& found_name, const void* data, size_t n) {
  // The old file must be one that could have been rewritten in place; a
  // link's target is replaced, so the link stays. The new file is made in
  // the directory the old was opened in, and renamed through that same
  // directory, so that nothing another user changes in between (a name
  // swapped for a link) can send the content elsewhere.
  const std::string real = ResolveName(found_name);
  if (real.empty()) return NotFoundError(found_name);
  WriteTarget old;
  const int r = OpenForWriting(real, O_RDWR, 0, FileKind::kAny, &old);
  if (r == -1) return DosErrorFromErrno(errno);
  if (r < 0) return kErrAccessDenied;
  struct stat st;
  if (fstat(old.fd, &st) != 0) return DosErrorFromErrno(errno);
  ::close(old.TakeFd());

  std::string tmp_base;
  const int fd = CreateBeside(old.dir_fd, old.base, &tmp_base);
  if (fd < 0) return DosErrorFromErrno(errno);
  const std::string tmpl = DirPart(old.path) + tmp_base;
  RecordFileOp('C', tmpl, 0);
  File tmp;
  tmp.Adopt(fd, tmpl);
  // Keep the old file's permission bits (and owner, where we may).
  (void)fchmod(fd, st.st_mode & 07777);
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not permitted for an ordinary user: the new file keeps ours.
  }
  DosError e = tmp.Write(data, n);
  if (e == kOk) e = tmp.Sync();
  DosError c = tmp.Close();
  if (e == kOk) e = c;
  if (e == kOk && renameat(old.dir_fd, tmp_base.c_str(), old.dir_fd, old.base.c_str()) != 0)
    e = DosErrorFromErrno(errno);
  if (e != kOk) {
    const int err = errno;
    if (unlinkat(old.dir_fd, tmp_base.c_str(), 0) == 0) RecordFileOp('U', tmpl, 0);
    errno = err;
    return e;
  }
  RecordFileOp('R', tmpl, 0, old.path.data(), old.path.size());
  // Make the rename itself durable. The new content is in place already:
  // a directory that cannot be synced does not undo it.
  (void)SyncDirectory(DirPart(old.path));
  return kOk;
}

DosError WriteNewFile(const std::string& name, const void* data, size_t n, unsigned mode) {
  std::string tmpl = name + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kErrPathNotFound : DosErrorFromErrno(errno);
  RecordFileOp('C', tmpl, 0);
  File tmp;
  tmp.Adopt(fd, tmpl);
  DosError e = fchmod(fd, mode & 07777) == 0 ? kOk : DosErrorFromErrno(errno);
  if (e == kOk) e = tmp.Write(data, n);
  if (e == kOk) e = tmp.Sync();
  DosError c = tmp.Close();
  if (e == kOk) e = c;
  if (e == kOk && rename(tmpl.c_str(), name.c_str()) != 0) e = DosErrorFromErrno(errno);
  if (e != kOk) {
    if (unlink(tmpl.c_str()) == 0) RecordFileOp('U', tmpl, 0);
    return e;
  }
  RecordFileOp('R', tmpl, 0, name.data(), name.size());
  return SyncDirectory(DirPart(name));
}

DosError ReadWholeFile(const std::string& name, size_t limit, std::vector<uint8_t>* out) {
  out->clear();
  File f;
  DosError e = f.Open(name, OpenMode::kRead);
  if (e != kOk) return e;
  // One byte past the limit tells a file that is too long.
  out->resize(limit + 1);
  size_t got = 0;
  e = f.Read(out->data(), out->size(), &got);
  out->resize(got);
  DosError c = f.Close();
  if (e != kOk) return e;
  if (got > limit) return DosError(kErrOtherBase + EFBIG);
  return c;
}

namespace {

// Writes `data` over the open file `f`, whose content is `old`: only the
// bytes from the first that differs on (to the last that differs when the
// length stays), then the length, then a sync.
DosError WriteOver(File& f, const std::vector<uint8_t>& old, const uint8_t* data, size_t n) {
  size_t first = 0;
  while (first < n && first < old.size() && data[first] == old[first]) ++first;
  size_t last = n;
  if (n == old.size()) {
    while (last > first && data[last - 1] == old[last - 1]) --last;
  }
  DosError e = kOk;
  if (last > first) {
    e = f.Seek(first);
    if (e == kOk) e = f.Write(data + first, last - first);
  }
  if (e == kOk && n != old.size()) e = f.Truncate(n);
  if (e == kOk) e = f.Sync();
  return e;
}

}  // namespace

DosError RewriteFile(const std::string& found_name, const void* data, size_t n, bool* in_place) {
  if (in_place) *in_place = false;
  DosError replaced = ReplaceFile(found_name, data, n);
  if (replaced == kOk) return kOk;
  File f;
  if (f.Open(found_name, OpenMode::kReadWrite) != kOk) return replaced;
  if (in_place) *in_place = true;
  // The old content: only what differs is written, and it is put back
  // should the write fail part of the way.
  std::vector<uint8_t> old;
  uint64_t old_size = 0;
  DosError e = f.Size(&old_size);
  if (e == kOk) {
    old.resize(size_t(old_size));
    size_t got = 0;
    e = f.Read(old.data(), old.size(), &got);
    if (e == kOk && got != old.size()) e = DosError(kErrOtherBase + EIO);
  }
  if (e != kOk) return e;
  const auto* bytes = static_cast<const uint8_t*>(data);
  e = WriteOver(f, old, bytes, n);
  if (e != kOk) {
    // A descriptor of its own for the way back.
    File back;
    if (back.Open(f.name(), OpenMode::kReadWrite) == kOk) {
      (void)WriteOver(back, std::vector<uint8_t>(bytes, bytes + n), old.data(), old.size());
    }
    return e;
  }
  return f.Close();
}

DosError CreateTempFile(const std::string& dir, File* out, std::string* name) {
  std::string tmpl = dir;
  if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
  tmpl += "CPXXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kErrPathNotFound;
    return DosErrorFromErrno(errno);
  }
  RecordFileOp('C', tmpl, 0);
  out->Adopt(fd, tmpl);
  if (name) *name = tmpl;
  return kOk;
}

// ---------------------------------------------------------------------------

DosError TextReader::Open(const std::string& name, FileKind kind) {
  buf_.assign(4096, 0);
  pos_ = len_ = 0;
  eof_ = false;
  return file_.Open(name, OpenMode::kRead, kind);
}

void TextReader::Close() {
  file_.Close();
  eof_ = true;
  pos_ = len_ = 0;
}

// The next byte, or -1 at the end of the file (a Ctrl-Z included, and a read
// error, which ends the text as DOS's text files do).
int TextReader::Next() {
  if (eof_) return -1;
  if (pos_ == len_) {
    if (!file_.is_open()) {
      eof_ = true;
      return -1;
    }
    size_t got = 0;
    if (file_.Read(buf_.data(), buf_.size(), &got) != kOk || got == 0) {
      eof_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = got;
  }
  int c = static_cast<unsigned char>(buf_[pos_++]);
  if (c == 26) {
    eof_ = true;
    return -1;
  }
  return c;
}

bool TextReader::ReadLine(std::string* line, size_t max_line) {
  line->clear();
  int c = Next();
  if (c < 0) return false;
  for (;;) {
    if (c < 0) return true;
    if (c == '\n') return true;
    if (c == '\r') {
      int d = Next();
      // Not part of a CR LF: give the byte back (it came from the buffer,
      // so the position just before it is still there).
      if (d >= 0 && d != '\n') --pos_;
      return true;
    }
    if (line->size() < max_line) line->push_back(char(c));
    c = Next();
  }
}

}  // namespace platform
