// Texts each kept once under a small id.  Ids are dense and never reused,
// and a text's string stays where it is while the table grows.  A copy holds
// the same ids but grows on its own from then on, so it is another table:
// its serial tells the two apart, so that ids of one are never read in the
// other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vt {

class TextIds {
public:
    TextIds() : serial_(NextSerial()) {}
    TextIds(const TextIds& other) : serial_(NextSerial()) { *this = other; }
    TextIds& operator=(const TextIds& other)
    {
        if (this == &other)
            return *this;
        ids_ = other.ids_;
        texts_.assign(ids_.size(), nullptr);
        for (const auto& [text, id] : ids_)
            texts_[static_cast<std::size_t>(id)] = &text;
        serial_ = NextSerial();
        return *this;
    }

    int intern(std::string_view text)
    {
        auto it = ids_.find(text);
        if (it == ids_.end()) {
            it = ids_.emplace(std::string(text), static_cast<int>(texts_.size())).first;
            texts_.push_back(&it->first);
        }
        return it->second;
    }
    // -1: a text the table has never seen.
    int find(std::string_view text) const
    {
        auto it = ids_.find(text);
        return it == ids_.end() ? -1 : it->second;
    }
    const std::string& text(int id) const { return *texts_[static_cast<std::size_t>(id)]; }
    int size() const { return static_cast<int>(texts_.size()); }
    std::uint64_t serial() const { return serial_; }

private:
    // Tables are made on more than one thread (a log writer copies one).
    static std::uint64_t NextSerial()
    {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> ids_;
    std::vector<const std::string*> texts_;  // the map's own keys, by id
    std::uint64_t serial_;
};

}  // namespace vt
