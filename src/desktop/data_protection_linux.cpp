#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "desktop/data_protection.h"
#include "desktop/desktop.h"

namespace zozuv {
namespace {

constexpr std::size_t keyBytes = crypto_secretbox_KEYBYTES;
static_assert(keyBytes == 32 && keyBytes >= crypto_generichash_KEYBYTES_MIN &&
              keyBytes <= crypto_generichash_KEYBYTES_MAX && keyBytes >= crypto_generichash_BYTES_MIN);
constexpr std::size_t nonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t macBytes = crypto_secretbox_MACBYTES;

// Separates this use of the machine id from any other hash of it.
constexpr std::string_view keyContext = "Zozuv secret key";

// systemd's id, else the D-Bus one (the same file on most systems, the only one on some).
constexpr const char* systemMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

std::mutex machineIdMu;
std::string machineIdOverride;

std::string sysError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A key held in memory, wiped when it goes.
struct Key {
  unsigned char bytes[keyBytes];
  Key() = default;
  Key(const Key& other) { std::memcpy(bytes, other.bytes, keyBytes); }
  Key& operator=(const Key& other) {
    std::memcpy(bytes, other.bytes, keyBytes);
    return *this;
  }
  ~Key() { sodium_memzero(bytes, keyBytes); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Status sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return fail("secret protection: libsodium could not start");
  return {};
}

// Reads up to `limit` bytes; false on a read error.
bool readSome(int fd, std::string& out, std::size_t limit) {
  char buf[512];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool writeAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::vector<std::string> machineIdFiles() {
  std::lock_guard lock(machineIdMu);
  if (!machineIdOverride.empty()) return {machineIdOverride};
  return {std::begin(systemMachineIdFiles), std::end(systemMachineIdFiles)};
}

Result<std::string> machineId() {
  auto files = machineIdFiles();
  for (const auto& path : files) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) continue;
    std::string id;
    if (!readSome(fd.get(), id, 4096)) continue;
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
    if (!id.empty()) return id;
  }
  return fail("secret protection: no machine id in " + files.front());
}

// The 32 bytes of an existing key file, after checking that only this user can have written
// or read it. Nothing (and no error) when there is no file.
Result<std::optional<Key>> readKeyFile(const std::string& path) {
  // O_NOFOLLOW refuses a link put in the file's place; O_NONBLOCK keeps a pipe there from
  // holding us up until fstat refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return fail(sysError("secret key file " + path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("secret key file " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail("secret key file " + path + ": not a regular file");
  if (st.st_uid != ::geteuid()) return fail("secret key file " + path + ": owned by another user");
  if ((st.st_mode & 07777) != 0600) return fail("secret key file " + path + ": mode is not 0600");
  if (st.st_size != static_cast<off_t>(keyBytes)) return fail("secret key file " + path + ": not 32 bytes");
  std::string bytes;
  if (!readSome(fd.get(), bytes, keyBytes + 1)) return fail(sysError("secret key file " + path, errno));
  if (bytes.size() != keyBytes) return fail("secret key file " + path + ": not 32 bytes");
  Key key;
  std::memcpy(key.bytes, bytes.data(), keyBytes);
  sodium_memzero(bytes.data(), bytes.size());
  return std::optional<Key>(key);
}

// Makes the folder and any missing parents, each readable by this user only.
Status makeKeyFolders(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); pos++) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) {
      if (::chmod(part.c_str(), 0700) != 0) return fail(sysError("secret key folder " + part, errno));
    } else if (errno != EEXIST) {
      return fail(sysError("secret key folder " + part, errno));
    }
  }
  return {};
}

// Writes a new random key to a file of its own beside `path` and links it into place, so that
// nobody ever sees a half-written key. When another process or thread linked its key first,
// that one wins and is read back.
Result<Key> createKeyFile(const std::string& folder, const std::string& path) {
  Key key;
  randombytes_buf(key.bytes, keyBytes);
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(sysError("secret key file " + path, errno));
  // mkostemp's mode is reduced by the umask; the key file must be exactly 0600.
  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), key.bytes, keyBytes) || ::fsync(fd.get()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(sysError("secret key file " + path, err));
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int err = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (err != EEXIST) return fail(sysError("secret key file " + path, err));
    auto winner = readKeyFile(path);
    if (!winner) return std::unexpected(winner.error());
    if (!*winner) return fail("secret key file " + path + ": removed while being made");
    return **winner;
  }
  // The new name lasts through a crash only once its folder is on disk too.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return key;
}

// The key that seals this user's secrets on this machine: the key file's bytes as the key of a
// hash over the machine id. Without `create`, a missing key file is an error.
Result<Key> userKey(bool create) {
  if (auto ready = sodiumReady(); !ready) return std::unexpected(ready.error());
  std::string base = userConfigDir();
  if (base.empty()) return fail("secret protection: no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::string folder = base + "/Zozuv";
  std::string path = folder + "/secret.key";

  auto id = machineId();
  if (!id) return std::unexpected(id.error());

  auto existing = readKeyFile(path);
  if (!existing) return std::unexpected(existing.error());
  Key fileKey;
  if (*existing) {
    fileKey = **existing;
  } else {
    if (!create) return fail("secret key file " + path + ": missing");
    if (auto made = makeKeyFolders(folder); !made) return std::unexpected(made.error());
    auto fresh = createKeyFile(folder, path);
    if (!fresh) return std::unexpected(fresh.error());
    fileKey = *fresh;
  }

  std::string input(keyContext);
  input.push_back('\0');
  input += *id;
  Key key;
  crypto_generichash(key.bytes, keyBytes, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                     fileKey.bytes, keyBytes);
  return key;
}

}  // namespace

Result<std::string> protectData(std::string_view bytes) {
  auto key = userKey(true);
  if (!key) return std::unexpected(key.error());
  std::string blob(nonceBytes + macBytes + bytes.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, nonceBytes);
  crypto_secretbox_easy(out + nonceBytes, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out,
                        key->bytes);
  return blob;
}

Result<std::string> unprotectData(std::string_view blob) {
  if (blob.size() < nonceBytes + macBytes) return fail("protected secret: too short");
  auto key = userKey(false);
  if (!key) return std::unexpected(key.error());
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string bytes(blob.size() - nonceBytes - macBytes, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(bytes.data()), in + nonceBytes,
                                 blob.size() - nonceBytes, in, key->bytes) != 0)
    return fail("protected secret: made for another user, machine or key, or damaged");
  return bytes;
}

void setMachineIdFile(std::string path) {
  std::lock_guard lock(machineIdMu);
  machineIdOverride = std::move(path);
}

}  // namespace zozuv
