// Columns of bytes kept in a scratch file while a report is made, so that
// what a pass over a datalog gives die by die (the page's arrays, a test's
// values) takes disk, not memory.  Each column gathers its bytes in a small
// buffer; buffers go to the file in chunks, and a column reads back in the
// order it was written.  Memory: the buffers (kMostBuffered in all) and a
// few bytes a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class ScratchColumns {
public:
    // `path`: the scratch file, removed when done; "" for a nameless one.
    explicit ScratchColumns(std::string path = "");
    ~ScratchColumns();
    ScratchColumns(const ScratchColumns&) = delete;
    ScratchColumns& operator=(const ScratchColumns&) = delete;

    std::size_t add();  // a new, empty column
    void append(std::size_t column, std::string_view bytes)
    {
        Column& c = columns_[column];
        c.buffer.append(bytes);
        c.size += bytes.size();
        buffered_ += bytes.size();
        if (c.buffer.size() >= kColumnBuffer || buffered_ >= kMostBuffered)
            spillFrom(c);
    }
    // The column's bytes in order, a piece at a time; false after a failure
    // of the file (error() says which).
    bool read(std::size_t column, const std::function<void(std::string_view)>& piece);
    std::uint64_t size(std::size_t column) const;
    const std::string& error() const { return error_; }

    // Readers side by side, each with a handle of its own on the file, so
    // that threads read columns at once; only while nothing is appended,
    // and only of a scratch file with a path.  flush() first.
    bool readsBeside() const { return !path_.empty() && file_ && error_.empty(); }
    bool flush();
    class Reader {
    public:
        explicit Reader(const ScratchColumns& scratch);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // As ScratchColumns::read; error() says why it failed.
        bool read(std::size_t column, const std::function<void(std::string_view)>& piece);
        const std::string& error() const { return error_; }

    private:
        const ScratchColumns& scratch_;
        std::FILE* file_ = nullptr;
        std::string chunk_, error_;
    };

    static constexpr std::size_t kColumnBuffer = 16 * 1024;
    static constexpr std::size_t kMostBuffered = 512 * 1024;

private:
    struct Chunk {
        std::uint64_t offset;
        std::uint32_t size;
    };
    struct Column {
        std::string buffer;
        std::vector<Chunk> chunks;
        std::uint64_t size = 0;
    };
    void spill(Column& column);
    void spillFrom(Column& column);  // once its buffer or all of them are full
    void fail(const std::string& what);
    // A column's chunks read through `file` (flushed first when `flush`:
    // the one this writes to), then its buffer; "" or what failed.
    std::string readThrough(std::FILE* file, bool flush, std::size_t column, std::string& chunk,
                            const std::function<void(std::string_view)>& piece) const;

    std::string path_;
    std::FILE* file_ = nullptr;
    std::uint64_t end_ = 0;
    std::size_t buffered_ = 0;
    std::vector<Column> columns_;
    std::string error_;
};

}  // namespace vt
