/*
 * Writes trace lines to a file or stdout, keeps them in memory, or both. Write errors are only
 * noted as lines go out and are reported by close, which callers must use if they want to know of
 * them.
 */
#include "trace.h"

#include <cerrno>
#include <cstring>

#include "format.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace vt {

Trace::~Trace()
{
    std::string ignored;
    close(ignored);
}

bool Trace::openFile(const std::string& path, std::string& error)
{
    path_ = path;
    if (path == "-") {
#if defined(_WIN32)
        // In text mode the C runtime would turn each newline into CR LF.
        _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as the native build
#endif
        file_ = stdout;
        ownsFile_ = false;
        enabled_ = true;
        return true;
    }
    file_ = std::fopen(path.c_str(), "wb");
    // A failed open leaves tracing on when lines are also kept in memory.
    enabled_ = file_ != nullptr || memory_;
    if (!file_) {
        error = "cannot write trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    ownsFile_ = true;
    return true;
}

void Trace::toFile(const std::string& line)
{
    // After the first failure nothing more is sent to the file, while memory still gets its lines.
    if (file_ && !failed_ && (std::fputs(line.c_str(), file_) == EOF || std::fputc('\n', file_) == EOF))
        failed_ = true;
}

void Trace::write(const std::string& line)
{
    toFile(line);
    if (memory_)
        lines_.push_back(line);
}

void Trace::write(std::string&& line)
{
    toFile(line);
    if (memory_)
        lines_.push_back(std::move(line));
}

std::string Trace::sourceLine(int line) const
{
    return hideSourceLines_ ? std::string("L#") : "L" + FormatInt(line);
}

bool Trace::close(std::string& error)
{
    if (!file_)
        return true;
    // Stdio buffers its output, so a full disk may show only at this flush or at fclose below.
    bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    if (ownsFile_ && std::fclose(file_) != 0)
        ok = false;
    // With no file left, a second close, such as the destructor's, returns true and does nothing.
    file_ = nullptr;
    enabled_ = memory_;
    if (!ok)
        error = "cannot write trace file " + (path_ == "-" ? std::string("(stdout)") : path_) +
                ": write failed (disk full?)";
    return ok;
}

}  // namespace vt
