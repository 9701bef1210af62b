#include "databases/load_databases.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/stream_parser.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "databases/templates.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace velmora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Deep enough for any hand-edited file, shallow enough that the recursive
// writer and destructor stay far from the end of a worker thread's stack.
constexpr std::size_t kMaxDepth = 1000;

// Parses a file piece by piece as it is read, so that a large file is never
// held whole in memory next to its parsed document.
class DocumentReader {
  public:
    DocumentReader() : parser_({}, options()) {
        // A document is only read and then dropped whole: one growing arena
        // is cheaper than an allocation and a free for every text and record.
        parser_.reset(boost::json::make_shared_resource<boost::json::monotonic_resource>());
    }

    // False once the bytes are known to be unusable.
    bool feed(std::string_view bytes) {
        if (failed_) {
            return false;
        }
        // The parser would refuse the mark only because it is no JSON token;
        // it is refused explicitly, however the file goes on.
        for (std::size_t i = 0; i < bytes.size() && offset_ < kByteOrderMark.size(); ++i) {
            if (bytes[i] != kByteOrderMark[offset_++]) {
                maybe_mark_ = false;
            }
        }
        if (maybe_mark_ && offset_ == kByteOrderMark.size()) {
            failed_ = true;
            return false;
        }
        boost::json::error_code error;
        parser_.write(bytes.data(), bytes.size(), error);
        failed_ = static_cast<bool>(error);
        return !failed_;
    }

    std::optional<boost::json::value> finish() {
        if (failed_) {
            return std::nullopt;
        }
        boost::json::error_code error;
        parser_.finish(error);
        if (error) {
            return std::nullopt;
        }
        return parser_.release();
    }

  private:
    static boost::json::parse_options options() {
        boost::json::parse_options options;
        options.max_depth = kMaxDepth;
        return options;
    }

    boost::json::stream_parser parser_;
    std::size_t offset_ = 0;
    bool maybe_mark_ = true;
    bool failed_ = false;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens the file for binary reading, or gives nothing when it cannot be read
// or is no regular file once links are followed.
#ifdef _WIN32
// Nothing that can stand under a database file's name here makes the open
// wait, and a directory does not open.
std::FILE* open_regular_file(const char* name) { return std::fopen(name, "rb"); }
#else
// A FIFO would make a plain open wait for a writer for ever, and a device
// could hand out bytes without end: the open does not wait, and what it
// opened is read only if it is a regular file.
std::FILE* open_regular_file(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // From here on it is read like any other file.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            file = ::fdopen(fd, "rb");
        }
    }
    if (!file) {
        ::close(fd);
    }
    return file;
}
#endif

std::optional<boost::json::value> read_database(const char* name) {
    std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(name));
    if (!file) {
        return std::nullopt;
    }
    DocumentReader reader;
    std::vector<char> chunk(65536);
    std::size_t count;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        if (!reader.feed(std::string_view(chunk.data(), count))) {
            return std::nullopt;
        }
    }
    // A read that fails part-way leaves the file unusable.
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return reader.finish();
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
    // A random part rather than a counter keeps the loader free of shared
    // state; a clash only makes the exclusive create fail, and the next call
    // tries again under another name.
    std::random_device random;
    return std::string(target) + "." + std::to_string(process_id()) + "." +
           std::to_string(random()) + ".tmp";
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
        std::optional<boost::json::value> parsed = read_database(name);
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
    DocumentReader reader;
    reader.feed(bytes);
    return reader.finish();
}

}  // namespace velmora
