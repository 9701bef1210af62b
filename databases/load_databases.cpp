#include "databases/load_databases.h"

#include <boost/json/parse.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "databases/templates.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace velmora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Deep enough for any hand-edited file, shallow enough that the recursive
// writer and destructor stay far from the end of a worker thread's stack.
constexpr std::size_t kMaxDepth = 1000;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::string> read_whole(const char* name) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    std::error_code size_error;
    const auto size = std::filesystem::file_size(name, size_error);
    if (!size_error) {
        bytes.reserve(static_cast<std::size_t>(size));
    }
    char chunk[65536];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.append(chunk, count);
    }
    // A directory opens on some systems and only fails at the first read.
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return bytes;
}

// A file written under a temporary name and moved into place only when whole,
// so that a failure part-way never leaves a truncated database behind: a
// truncated file would fail to parse at every later start until removed by hand.
#ifdef _WIN32
int process_id() { return _getpid(); }

int create_new(const std::string& name) {
    return _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned chunk =
            bytes.size() > 1u << 30 ? 1u << 30 : static_cast<unsigned>(bytes.size());
        const int written = _write(fd, bytes.data(), chunk);
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool flush_and_close(int fd) {
    const bool flushed = _commit(fd) == 0;
    return _close(fd) == 0 && flushed;
}

// rename refuses an existing target here, so a file that another program
// created meanwhile is kept.
void publish(const std::string& temporary, const char* target) {
    if (std::rename(temporary.c_str(), target) != 0) {
        std::remove(temporary.c_str());
    }
}
#else
int process_id() { return static_cast<int>(::getpid()); }

int create_new(const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool flush_and_close(int fd) {
    const bool flushed = ::fsync(fd) == 0;
    return ::close(fd) == 0 && flushed;
}

// link, unlike rename, never replaces a file that another program created
// between the existence test and now.
void publish(const std::string& temporary, const char* target) {
    if (::link(temporary.c_str(), target) != 0 && errno != EEXIST) {
        // File systems without hard links (FAT on a memory stick): fall back
        // to rename, checking once more that nothing has appeared meanwhile.
        std::error_code error;
        if (!std::filesystem::exists(target, error) && !error) {
            if (std::rename(temporary.c_str(), target) == 0) {
                return;
            }
        }
    }
    ::unlink(temporary.c_str());
}
#endif

std::string temporary_name(const char* target) {
    // Only a counter: two calls of one process must never share a name, even
    // if calls should ever overlap.
    static std::atomic<unsigned long> calls{0};
    return std::string(target) + "." + std::to_string(process_id()) + "." +
           std::to_string(calls.fetch_add(1)) + ".tmp";
}

void write_missing(const char* name, const boost::json::value& database) {
    const std::string bytes = serialize_database(database);
    const std::string temporary = temporary_name(name);
    const int fd = create_new(temporary);
    if (fd < 0) {
        return;
    }
    const bool written = write_all(fd, bytes);
    if (!flush_and_close(fd) || !written) {
        std::remove(temporary.c_str());
        return;
    }
    publish(temporary, name);
}

Database load_one(const char* name, const Database& fallback) {
    try {
        std::error_code error;
        // A name that cannot be examined is taken as present: reading it then
        // fails and nothing is written over whatever it is.
        const bool present = std::filesystem::exists(name, error) || error;
        if (!present) {
            write_missing(name, *fallback);
            return fallback;
        }
        std::optional<std::string> bytes = read_whole(name);
        if (!bytes) {
            return fallback;
        }
        std::optional<boost::json::value> parsed = parse_database(*bytes);
        if (!parsed) {
            return fallback;
        }
        return std::make_shared<const boost::json::value>(std::move(*parsed));
    } catch (...) {
        return fallback;
    }
}

}  // namespace

Databases load_databases() {
    Databases databases;
    databases.drives_db = load_one(DRIVES_DB_FILE, TEMPLATE_DRIVES);
    databases.atip_db = load_one(ATIP_DB_FILE, TEMPLATE_ATIP);
    return databases;
}

std::optional<boost::json::value> parse_database(std::string_view bytes) {
    // The parser itself refuses invalid UTF-8, raw control characters in texts
    // and anything after the value; a byte-order mark it would take as garbage
    // only by accident, so it is refused here explicitly.
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        return std::nullopt;
    }
    boost::json::parse_options options;
    options.max_depth = kMaxDepth;
    boost::json::error_code error;
    boost::json::value value = boost::json::parse(
        boost::json::string_view(bytes.data(), bytes.size()), error, {}, options);
    if (error) {
        return std::nullopt;
    }
    return value;
}

}  // namespace velmora
