#include "authoring/file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace authoring {

bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
        if (bytes->size() > maxBytes) {
            std::fclose(f);
            *error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
    }
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    return true;
}

bool readTextFile(const std::string& path, size_t maxBytes, std::string* text, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, maxBytes, &bytes, error)) return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
    if (path == "-") {
        if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
            *error = "standard output: write error";
            return false;
        }
        return true;
    }
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A device or a pipe is written in place: a rename would replace it.
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f && std::fwrite(data, 1, size, f) == size;
        if (!f || std::fclose(f) != 0 || !ok) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = path + ": " + std::strerror(n < 0 ? errno : EIO);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    // mkstemp makes the file private; a song or bank is an ordinary document.
    const mode_t mask = umask(0);
    umask(mask);
    const bool modeSet = fchmod(fd, 0666 & ~mask) == 0;
    const bool closed = ::close(fd) == 0;
    if (!modeSet || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace authoring
