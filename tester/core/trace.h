// The record of every host call: one text line per call, every word in
// order.  It is the golden format of our checks and what an engineer reads
// when a test program misbehaves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vt {

class Trace {
public:
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    // Where lines go: a file ("-" is stdout), kept in memory, or nowhere.
    // Returns false (with `error`) when the file cannot be opened.
    bool openFile(const std::string& path, std::string& error);
    void keepInMemory() { memory_ = enabled_ = true; }

    // Every host call asks: one flag, kept as the file and memory change.
    bool enabled() const { return enabled_; }
    void write(const std::string& line);
    void write(std::string&& line);  // kept in memory without a copy

    // Source-line arguments print as L# instead of their number, so a
    // golden trace does not change whenever the program's source moves.
    void setHideSourceLines(bool hide) { hideSourceLines_ = hide; }
    std::string sourceLine(int line) const;

    const std::vector<std::string>& lines() const { return lines_; }
    void clearMemory() { lines_.clear(); }

    // Flushes and closes the file; false if anything could not be written.
    bool close(std::string& error);

private:
    void toFile(const std::string& line);

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool failed_ = false;
    bool memory_ = false;
    bool enabled_ = false;  // file_ != nullptr || memory_
    bool hideSourceLines_ = false;
    std::string path_;
    std::vector<std::string> lines_;
};

}  // namespace vt
