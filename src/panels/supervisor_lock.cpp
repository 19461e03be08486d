#include "panels/supervisor_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "base/environment.hpp"

namespace tarsel::panels {

namespace {

bool is_plain_name_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-' || byte == '.';
}

std::string escaped_signature(std::string_view signature) {
    constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char character : signature) {
        const auto byte = static_cast<unsigned char>(character);
        if (is_plain_name_byte(byte)) {
            escaped += character;
        } else {
            escaped += '%';
            escaped += hex_digits[byte >> 4];
            escaped += hex_digits[byte & 0x0F];
        }
    }
    return escaped;
}

// A write lock over the whole file. An open-file-description lock asks for
// l_pid 0.
struct flock whole_file_lock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

// The pid the holder wrote into the file: digits and a newline, or 0 when
// the file holds anything else. Just after a supervisor has taken the lock
// and before it has written its line, the file may still hold the pid of a
// supervisor that ended; that moment is too short to matter to anyone who
// reads it.
pid_t pid_in_file(int fd) {
    char line[32];
    const ssize_t count = ::pread(fd, line, sizeof line, 0);
    if (count < 2 || line[count - 1] != '\n') return 0;
    const char* const end = line + count - 1;
    pid_t pid = 0;
    const auto [parsed_to, error] = std::from_chars(line, end, pid);
    if (error != std::errc{} || parsed_to != end || pid <= 0) return 0;
    return pid;
}

// The holder, or nothing when the lock is free. F_OFD_GETLK reports no pid
// (l_pid is -1: the lock belongs to an open file, not a process), so the
// pid comes from the line the holder wrote into the file.
Result<std::optional<HeldBy>> holder_of(int fd, const std::filesystem::path& path) {
    struct flock lock = whole_file_lock();
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return std::unexpected(Error::system("look at the lock " + path.string(), errno));
    if (lock.l_type == F_UNLCK) return std::nullopt;
    return HeldBy{pid_in_file(fd)};
}

}  // namespace

std::optional<std::filesystem::path> supervisor_lock_path(std::optional<std::string_view> runtime_folder,
                                                          std::optional<std::string_view> instance_signature) {
    if (!runtime_folder || runtime_folder->empty() || runtime_folder->front() != '/') return std::nullopt;
    const std::string name = instance_signature && !instance_signature->empty()
                                 ? "tarsel-" + escaped_signature(*instance_signature) + ".lock"
                                 : std::string("tarsel.lock");
    return std::filesystem::path(*runtime_folder) / name;
}

std::optional<std::filesystem::path> supervisor_lock_path_from_environment() {
    return supervisor_lock_path(environment_value("XDG_RUNTIME_DIR"), environment_value("HYPRLAND_INSTANCE_SIGNATURE"));
}

Result<std::variant<SupervisorLock, HeldBy>> take_supervisor_lock(const std::filesystem::path& path) {
    // O_NOFOLLOW: a link planted under the lock's name is refused rather
    // than followed to some other file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(Error::system("open the lock " + path.string(), errno));
    // An open-file-description lock, not a process's record lock: a record
    // lock is dropped when the process closes any descriptor of the file,
    // so one look at the lock from inside the supervisor (which opens and
    // closes this path) would free it. This one lives as long as this
    // descriptor, the one open file that took it.
    struct flock lock = whole_file_lock();
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
        if (errno != EACCES && errno != EAGAIN) return std::unexpected(Error::system("lock " + path.string(), errno));
        // The holder may have ended between the two calls; it is still
        // reported, since this process did not get the lock either way.
        const std::optional<HeldBy> holder = TARSEL_TRY(holder_of(fd.get(), path));
        return HeldBy{holder ? holder->pid : 0};
    }
    // The pid in the file names the holder to the next supervisor and to
    // people looking at it; the lock itself is what tells whether a
    // supervisor runs, so a failed write is no failure (the holder is then
    // reported with pid 0).
    const std::string pid_line = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid_line.data(), pid_line.size(), 0);
    return SupervisorLock(std::move(fd));
}

Result<std::optional<HeldBy>> supervisor_lock_holder(const std::filesystem::path& path) {
    // Opened for reading only: F_OFD_GETLK needs no write access, and
    // nothing here may create the file. Closing it leaves the lock alone,
    // even in the process that holds it.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(Error::system("open the lock " + path.string(), errno));
    }
    return holder_of(fd.get(), path);
}

}  // namespace tarsel::panels
